// The record of the hand-over block between two starts (TMFRecord) and its handling
// (TMDataHandling).
#pragma once

#include <memory>

#include <QString>
#include <QStringList>

class THandOverChannel;
struct THandOverRequest;

// The record in the shared block "WENDLORXE82". The block holds only its first 127 bytes:
// AppHandle, sRegime and room for 58 UTF-16 characters of text plus the terminating NUL.
#pragma pack(push, 1)
struct TMFRecord {
  quint32 AppHandle;  // the first start's application window; 0 until written
  qint32 sRegime;     // a later start writes 4 before handing over
  char16_t DataStrPtr[32768];
};
#pragma pack(pop)
static_assert(sizeof(TMFRecord) == 65544);
using pTMFRecord = TMFRecord*;

// The hand-over between two starts. The first start creates the block and waits for
// requests; a later start finds it, writes its text into it and has message FMessageID
// (1110, WM_USER + 86) posted to the first start's window of one of the class names.
//
//   TMDataHandling h(appHandle, "WENDLORXE82", "FMTFMain");
//   h.FFirstFlag  -> true in the first start, false in a later one
//   h.SendDataStr(arg3)   (later start) -> true when the message was posted
class TMDataHandling {
 public:
  TMDataHandling(quintptr ApHandle, const QString& mpIdentStr, const QString& wndClassNames);
  ~TMDataHandling();
  TMDataHandling(const TMDataHandling&) = delete;
  TMDataHandling& operator=(const TMDataHandling&) = delete;

  // Writes AStr (cut to kTextChars characters) into the record and has the message posted.
  bool SendDataStr(const QString& AStr);
  // The record's text; empty when no block is mapped.
  QString GetDataStr() const;

  // "a, b" / "a b" / "\"a b\",c" -> entries; commas and blanks separate, quotes enclose.
  static QStringList SplitClassNames(const QString& aNames);

  static constexpr int kBlockSize = 127;
  static constexpr quint32 kHandOverMessage = 1110;            // WM_USER + 86
  static constexpr int kTextChars = (kBlockSize - 8) / 2 - 1;  // 58
  static constexpr quint32 kErrAlreadyExists = 183;
  static constexpr quint32 kErrInvalidHandle = 6;

  quintptr FAppHandle = 0;
  bool FinitFlag = false;
  qint32 FMemFileSize = kBlockSize;
  quint32 FMessageID = kHandOverMessage;
  QString FMfilename;
  QStringList FWNames;
  std::unique_ptr<THandOverChannel> MemHnd;
  qint32 FRegime = 0;
  qint32 FRparam = 0;
  bool FFirstFlag = false;
  quint32 LastErrCode = 0;
  pTMFRecord lpBaseAddress = nullptr;

 private:
  bool PostToAppWindow(quint32 aHandle);
  bool PostHere(const THandOverRequest& aRequest);
};

// Made by the launch routine; freed when the program ends.
extern TMDataHandling* MDataHandling;
