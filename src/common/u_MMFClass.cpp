/*
 * Passes a short text from a later start of the program to the instance already running. The
 * constructor opens a hand-over channel named after the ident string. The creator writes its
 * window handle into the shared record and installs PostHere as the handler. A later start finds
 * the channel open, writes its text with SendDataStr and sends a request through the channel. The
 * first instance checks that request in PostHere, then posts a window message to the first window
 * found by class name. The running instance reads the text back with GetDataStr.
 */
#include "common/u_MMFClass.h"

#include <cstring>

#include <QCoreApplication>
#include <QThread>

#include "platform/THandOverChannel.h"
#include "platform/TWinMessages.h"

// Deleted by gMDataHandlingOwner during static destruction.
TMDataHandling* MDataHandling = nullptr;

namespace {

struct TMDataHandlingOwner {
  ~TMDataHandlingOwner() {
    delete MDataHandling;
    MDataHandling = nullptr;
  }
} gMDataHandlingOwner;

// Pause between writing the text into the block and posting the request.
constexpr int kPostPauseMs = 12;
// Byte offset of the text in the record, used for the raw copies into and out of the block.
constexpr size_t kTextOffset = offsetof(TMFRecord, DataStrPtr);

}  // namespace

TMDataHandling::TMDataHandling(quintptr ApHandle, const QString& mpIdentStr, const QString& wndClassNames)
    : FAppHandle(ApHandle) {
  FMfilename = mpIdentStr.trimmed();
  // The fallback depends on the untrimmed ident being empty. In that case the name is the program
  // path with forward slashes.
  if (mpIdentStr.isEmpty()) {
    const QStringList args = QCoreApplication::arguments();
    FMfilename = args.isEmpty() ? QString() : args.first();
    FMfilename.replace(QLatin1Char('\\'), QLatin1Char('/'));
  }
  FWNames = SplitClassNames(wndClassNames);
  // If no names are parsed, the raw string is kept, so the list is never empty.
  if (FWNames.isEmpty()) FWNames << wndClassNames;

  MemHnd = CreateHandOverChannel();
  const THandOverChannel::TOpen opened = MemHnd->Open(FMfilename, FMemFileSize);
  // On failure lpBaseAddress stays null, so SendDataStr returns false and GetDataStr returns an
  // empty string.
  if (opened == THandOverChannel::TOpen::Failed || !MemHnd->Data()) {
    LastErrCode = kErrInvalidHandle;
    return;
  }
  lpBaseAddress = reinterpret_cast<pTMFRecord>(MemHnd->Data());
  // The channel already existed, so this is a later start: FFirstFlag stays false and no handler
  // is installed.
  if (opened == THandOverChannel::TOpen::Opened) {
    LastErrCode = kErrAlreadyExists;
    FinitFlag = true;
    return;
  }
  LastErrCode = 0;
  FFirstFlag = true;
  // The record keeps 32 bits of the handle; a handle whose low half is zero still reads
  // as "written".
  const quint32 handle = quint32(FAppHandle);
  lpBaseAddress->AppHandle = handle != 0 || FAppHandle == 0 ? handle : 1u;
  // The handler captures this; the destructor resets MemHnd so the channel does not outlive the
  // object.
  MemHnd->SetHandOverHandler([this](const THandOverRequest& aRequest) { return PostHere(aRequest); });
  FinitFlag = true;
}

TMDataHandling::~TMDataHandling() {
  lpBaseAddress = nullptr;
  MemHnd.reset();
}

// Commas and blanks separate names; double quotes group, and "" inside quotes yields a quote. `A,
// "B C",""""` gives A, "B C" and a single quote mark. A quoted empty name is kept, but an empty
// unquoted field is dropped.
QStringList TMDataHandling::SplitClassNames(const QString& aNames) {
  QStringList names;
  QString current;
  bool quoted = false;
  bool have = false;
  for (qsizetype i = 0; i < aNames.size(); ++i) {
    const QChar ch = aNames[i];
    if (quoted) {
      if (ch == u'"') {
        if (i + 1 < aNames.size() && aNames[i + 1] == u'"') {
          current += ch;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current += ch;
      }
      continue;
    }
    if (ch == u'"') {
      quoted = true;
      have = true;
    } else if (ch == u',' || ch.unicode() <= 32) {
      if (have || !current.isEmpty()) names << current;
      current.clear();
      have = false;
      // Blanks around a comma separate only once.
      while (i + 1 < aNames.size() && aNames[i + 1].unicode() <= 32 && aNames[i + 1] != u',') ++i;
      if (ch.unicode() <= 32 && i + 1 < aNames.size() && aNames[i + 1] == u',') ++i;
    } else {
      current += ch;
      have = true;
    }
  }
  if (have || !current.isEmpty()) names << current;
  return names;
}

bool TMDataHandling::SendDataStr(const QString& AStr) {
  // False when nothing is mapped or no instance has written a handle.
  if (!lpBaseAddress || lpBaseAddress->AppHandle == 0) return false;
  // The block holds 58 characters and the terminator: a longer text is cut, and never
  // in the middle of a surrogate pair.
  qsizetype count = qMin<qsizetype>(AStr.size(), kTextChars);
  // A text cut at 58 units that would end in a high surrogate is cut at 57 instead.
  if (count > 0 && count < AStr.size() && AStr[count - 1].isHighSurrogate()) --count;
  auto* bytes = reinterpret_cast<unsigned char*>(lpBaseAddress);
  std::memcpy(bytes + kTextOffset, AStr.utf16(), size_t(count) * sizeof(char16_t));
  const char16_t terminator = 0;
  std::memcpy(bytes + kTextOffset + size_t(count) * sizeof(char16_t), &terminator, sizeof(terminator));
  // The handle argument is ignored by PostToAppWindow, which addresses windows by class name.
  QThread::msleep(kPostPauseMs);
  return PostToAppWindow(lpBaseAddress->AppHandle);
}

QString TMDataHandling::GetDataStr() const {
  if (!lpBaseAddress) return QString();
  const auto* bytes = reinterpret_cast<const unsigned char*>(lpBaseAddress);
  char16_t text[kTextChars + 1];
  std::memcpy(text, bytes + kTextOffset, sizeof(text));
  // A terminator is forced, so a block without one reads as at most kTextChars units.
  text[kTextChars] = 0;
  qsizetype length = 0;
  while (length < kTextChars && text[length] != 0) ++length;
  return QString::fromUtf16(text, length);
}

bool TMDataHandling::PostToAppWindow(quint32 /*aHandle*/) {
  THandOverRequest request;
  request.classNames = FWNames;
  request.msg = FMessageID;
  // FRegime is sent as an unsigned 32-bit value widened to 64 bits; PostHere compares it the same
  // way.
  request.wParam = quint64(quint32(FRegime));
  request.lParam = FRparam;
  return MemHnd && MemHnd->SendHandOver(request);
}

bool TMDataHandling::PostHere(const THandOverRequest& aRequest) {
  // Any process of this user can reach the channel: only the message that a later start
  // of this program posts, with its parameters, is passed on.
  if (aRequest.msg != FMessageID || aRequest.wParam != quint64(quint32(FRegime)) ||
      aRequest.lParam != qint64(FRparam))
    return false;
  // The block it brings replaces ours after this answer: it must name our own window and
  // hold a terminated text, or nothing of it is taken.
  if (!aRequest.block.isEmpty()) {
    // A block must be exactly kBlockSize bytes.
    if (!lpBaseAddress || aRequest.block.size() != kBlockSize) return false;
    quint32 handle = 0;
    std::memcpy(&handle, aRequest.block.constData(), sizeof(handle));
    // The first four bytes must match the non-zero handle stored in our record.
    if (handle == 0 || handle != lpBaseAddress->AppHandle) return false;
    bool terminated = false;
    // A zero unit must appear within the first kTextChars + 1 units.
    for (int i = 0; i <= kTextChars && !terminated; ++i) {
      char16_t ch = 0;
      std::memcpy(&ch, aRequest.block.constData() + kTextOffset + size_t(i) * sizeof(char16_t), sizeof(ch));
      terminated = ch == 0;
    }
    if (!terminated) return false;
  }
  // Names are trimmed and blank ones skipped. The first name with a matching window gets the
  // message, and its post result is returned.
  for (const QString& entry : aRequest.classNames) {
    const QString name = entry.trimmed();
    if (name.isEmpty()) continue;
    if (QObject* window = FindWindowByClass(name))
      return PostWinMessage(window, aRequest.msg, quintptr(aRequest.wParam), qintptr(aRequest.lParam));
  }
  return false;
}
