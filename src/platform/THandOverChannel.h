// The hand-over between two starts of the program (THandOverChannel): a lock file and a
// local socket in the user's private folder.
#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

// The hand-over between two starts of the program by the same user: a listening socket whose
// name tells a later start that a first one runs, and over which the later start reads the
// first's block and asks it to post one of its numbered messages.
//
//   first start:  Open() == Created, SetHandOverHandler(post the message); keeps the channel
//   later start:  Open() == Opened, reads and writes Data(), SendHandOver(request); ends
//
// One place per user and machine, the same for every session, terminal, ssh login, cron job
// or "su" of that user whatever XDG_RUNTIME_DIR, HOME or TMPDIR say: the folder
// <home>/.cache/morvane of the user's home in the user database (not $HOME), which only the
// user may enter; for a user whose home cannot hold it (none, read-only, a path too long for
// a socket) /tmp/morvane-<uid>. It is refused when it is a link or another user's, and
// narrowed to the user's own rights when it is the user's. In it, per machine (a home may be
// shared by several) and block name (and test scope):
//   <machine>-<name>.lock  the first start holds an flock on it for its life and writes its
//                process id in it: whoever takes the lock is the first, the kernel lets it
//                go when that process ends in any way;
//   <machine>-<name>.sock  the first start's listening socket; a later start connects to it.
//                A socket file left by a start that ended without tidying up is replaced by
//                the next one that takes the lock, and only by it.
// Other users can neither take the lock nor reach the socket: the folder keeps them out, and
// both ends still check the other's user id (SO_PEERCRED). A later start that finds the lock
// held but cannot reach its holder (stopped, hung, ending) is still a later start: Open()
// answers Opened with an empty block, FailReason() says why and FirstProcessId() names the
// holder, so it never comes up beside the running one. Open() fails only when no folder can
// be made or trusted.
//
// The block: the first start's own bytes. A later start gets a copy at Open(); what it
// writes there travels with its request (THandOverRequest::block), and the first start's
// block takes those bytes when its handler accepts the request, right after the handler.
//
// MORVANE_HANDOVER_SCOPE (tests and checks only; a user never sets it): any text. Starts of
// one user with different scopes do not see each other, so tests that run side by side keep
// apart; a scoped start keeps its folder under the HOME it was given (never under the user's
// real home), so tests keep apart from a program the user runs.
struct THandOverRequest {
  QStringList classNames;  // tried in order; the first registered window gets the message
  quint32 msg = 0;
  quint64 wParam = 0;
  qint64 lParam = 0;
  // The later start's block as it came with the request (the real channel). The first
  // start's block takes these bytes only when the handler accepts the request, so a handler
  // checks them before it answers true.
  QByteArray block;
};

class THandOverChannel {
 public:
  enum class TOpen { Created, Opened, Failed };

  virtual ~THandOverChannel() = default;

  // aName: the block's name ("WENDLORXE82"); aSize: the bytes the block holds for the caller.
  // Needs no application object.
  virtual TOpen Open(const QString& aName, int aSize) = 0;
  // The block's aSize bytes; null when not open.
  virtual unsigned char* Data() = 0;
  // Later start: hands the block over and asks the first to post; true when it posted a
  // message. Waits a few seconds at most.
  virtual bool SendHandOver(const THandOverRequest& aRequest) = 0;
  // First start: called on this thread for each request; returns whether it posted.
  // Requests are answered from the event loop of the application object: at once when one
  // exists, else from StartServing() on.
  virtual void SetHandOverHandler(std::function<bool(const THandOverRequest&)> aHandler) = 0;
  // First start opened before the application object: begins to answer once it exists.
  virtual void StartServing() {}
  // Why the last Open() failed, or why a later start could not reach the first; for the user
  // to read; empty when neither.
  virtual QString FailReason() const { return QString(); }
  // Later start: the process id of the first start (reached, or holding the lock); -1 when
  // not known.
  virtual qint64 FirstProcessId() const { return -1; }
};

// The real channel, or what the factory installed by a test makes.
std::unique_ptr<THandOverChannel> CreateHandOverChannel();
// nullptr brings back the real channel.
void SetHandOverChannelFactory(std::function<std::unique_ptr<THandOverChannel>()> aFactory);

// The key of aName for this user and a test scope; the first form takes
// MORVANE_HANDOVER_SCOPE. The files of the channel are named after it.
QByteArray HandOverSocketName(const QString& aName);
QByteArray HandOverSocketName(const QString& aName, const QByteArray& aScope);
// The user's private folder of the channel, made when missing; empty (aWhy says why) when
// there is none that only the user may enter.
QByteArray HandOverFolder(QString* aWhy = nullptr);
// The socket file the first start listens on for aName (MORVANE_HANDOVER_SCOPE applies);
// its lock file is the same path ending in ".lock" instead of ".sock". Empty when none.
//   "/home/ann/.cache/morvane/3d1219c7c4c5-WENDLORXE82.sock"
QByteArray HandOverSocketPath(const QString& aName, QString* aWhy = nullptr);

// Highest message number a hand-over may carry; requests outside WM_USER..WM_APP-1 are refused.
inline constexpr quint32 kHandOverMsgFirst = 0x0400;
inline constexpr quint32 kHandOverMsgLast = 0x7FFF;
