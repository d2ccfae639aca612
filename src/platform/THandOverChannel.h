// The hand-over between two starts of the program (THandOverChannel): shared memory and a
// local socket.
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

// The hand-over between two starts of the program by the same user: a named block of
// shared memory that tells a later start that a first one runs, and a local socket over
// which the later start asks the first to post one of its numbered messages.
//
//   first start:  Open() == Created, SetHandOverHandler(post the message); keeps the channel
//   later start:  Open() == Opened, writes into Data(), SendHandOver(request); ends
//
// Both live in a folder that only this user can reach: XDG_RUNTIME_DIR when it is the
// user's own with mode 0700, else "morvane-handover" (0700) in the user's cache folder;
// a folder that fails the test is never used. The socket accepts only the same user. A block or socket left
// behind by a first start that is gone (killed, crashed) is taken over by the next start, which then is
// first.
struct THandOverRequest {
  QStringList classNames;  // tried in order; the first registered window gets the message
  quint32 msg = 0;
  quint64 wParam = 0;
  qint64 lParam = 0;
};

class THandOverChannel {
 public:
  enum class TOpen { Created, Opened, Failed };

  virtual ~THandOverChannel() = default;

  // aName: the block's name ("WENDLORXE82"); aSize: the bytes the block holds for the caller.
  virtual TOpen Open(const QString& aName, int aSize) = 0;
  // The block's aSize bytes; null when not open.
  virtual unsigned char* Data() = 0;
  // Later start: asks the first to post; true when it posted a message. Waits a few
  // seconds at most.
  virtual bool SendHandOver(const THandOverRequest& aRequest) = 0;
  // First start: called on this thread for each request; returns whether it posted.
  virtual void SetHandOverHandler(std::function<bool(const THandOverRequest&)> aHandler) = 0;
};

// The real channel, or what the factory installed by a test makes.
std::unique_ptr<THandOverChannel> CreateHandOverChannel();
// nullptr brings back the real channel.
void SetHandOverChannelFactory(std::function<std::unique_ptr<THandOverChannel>()> aFactory);

// An in-process stand-in for tests: channels of one name share one block and reach each
// other's handler directly. A name made "unusable" fails to open.
std::unique_ptr<THandOverChannel> CreateFakeHandOverChannel();
void SetFakeHandOverUnusable(const QString& aName, bool aUnusable);

// Highest message number a hand-over may carry; requests outside WM_USER..WM_APP-1 are refused.
inline constexpr quint32 kHandOverMsgFirst = 0x0400;
inline constexpr quint32 kHandOverMsgLast = 0x7FFF;
