/*
 * Tests the updater in three layers. The first is its pure routines: version parsing and
 * comparison, text helpers and splitting the offer text. The second is HttpGetText against
 * loopback servers that give a fixed answer, stream without end, or route paths to redirects. The
 * third is the whole check through the UpdaterCheck fixture. That fixture replaces the version
 * record, prompt, clock, dialog runner and URL opener with fakes and points MORVANE_UPDATE_URL at
 * a local server. A QSettings mark under key "4" holds either a day stamp or a skipped version and
 * decides whether the automatic check asks at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "common/TPrompt.h"
#include "common/Updater.h"
#include "common/u_wmadExcept.h"
#include "platform/TVersionRecord.h"
#include "support/ScriptedPrompt.h"

namespace {

// ---- pure routines -----------------------------------------------------------------------

struct TVersionCase {
  const char* name;
  const char* text;
  const char* parsed;
};

class UpdaterParseVersion : public ::testing::TestWithParam<TVersionCase> {};

// Each dot-separated part is read as a number, and the result always has four parts: missing parts
// become 0 and parts beyond four are dropped. Trailing letters are cut off, a part with no digits
// counts as 0, and a leading plus is accepted. Only the low 16 bits are kept, so 65537 becomes 1
// (65537 - 65536).
TEST_P(UpdaterParseVersion, ReadsFourParts) {
  TUpdVersion v;
  ParseVersion(v, QString::fromUtf8(GetParam().text));
  EXPECT_EQ(VersionToStr(v), QString::fromUtf8(GetParam().parsed));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterParseVersion,
                         ::testing::Values(TVersionCase{"Full", "3.0.28.0", "3.0.28.0"},
                                           TVersionCase{"ThreeParts", "2.1.5", "2.1.5.0"},
                                           TVersionCase{"FiveParts", "1.2.3.4.5", "1.2.3.4"},
                                           TVersionCase{"BuildWithTail", "1.2.3.4beta", "1.2.3.4"},
                                           TVersionCase{"NotAVersion", "<html>", "0.0.0.0"},
                                           TVersionCase{"WordPart", "x.7", "0.7.0.0"},
                                           TVersionCase{"Empty", "", "0.0.0.0"},
                                           TVersionCase{"LowSixteenBits", "65537.2", "1.2.0.0"},
                                           TVersionCase{"PlusSign", "+4.1", "4.1.0.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TNewerCase {
  const char* name;
  const char* offered;
  const char* running;
  bool newer;
};

class UpdaterNewer : public ::testing::TestWithParam<TNewerCase> {};

TEST_P(UpdaterNewer, ComparesPartByPart) {
  TUpdVersion offered, running;
  ParseVersion(offered, GetParam().offered);
  ParseVersion(running, GetParam().running);
  EXPECT_EQ(IsNewerVersion(offered, running), GetParam().newer);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterNewer,
                         ::testing::Values(TNewerCase{"MajorUp", "2.0.0.0", "1.5.3.0", true},
                                           TNewerCase{"MajorDown", "1.9.9.9", "2.0.0.0", false},
                                           TNewerCase{"Equal", "3.0.28.0", "3.0.28.0", false},
                                           TNewerCase{"BuildUp", "3.0.28.1", "3.0.28.0", true},
                                           TNewerCase{"MinorBeatsBuild", "3.0.27.9", "3.0.28.0", false},
                                           TNewerCase{"Garbage", "none", "0.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// PWideCharToInt reads an optional sign and the leading digits and stops at the first other
// character, giving 0 when there are none. WTrim strips spaces, tabs and CR from both ends.
// CutHead moves everything before the first separator into head and keeps the rest after it; with
// no separator, the whole string goes to head and the source is emptied.
TEST(UpdaterText, TextRoutines) {
  EXPECT_EQ(PWideCharToInt("-12x"), -12);
  EXPECT_EQ(PWideCharToInt("x1"), 0);
  EXPECT_EQ(WTrim(QStringLiteral(" \t a b \r")), QStringLiteral("a b"));
  QString s = QStringLiteral("a--b--c"), head;
  CutHead(s, "--", head);
  EXPECT_EQ(head, "a");
  EXPECT_EQ(s, "b--c");
  s = QStringLiteral("abc");
  CutHead(s, "--", head);
  EXPECT_EQ(head, "abc");
  EXPECT_TRUE(s.isEmpty());
}

struct TOfferCase {
  const char* name;
  const char* text;
  bool newer;
  const char* label;
  const char* changes;
};

class UpdaterOffer : public ::testing::TestWithParam<TOfferCase> {};

TEST_P(UpdaterOffer, SplitsTheUpdateText) {
  TUpdVersion running;
  ParseVersion(running, "1.5.3.0");
  const TUpdateOffer offer = ParseUpdateOffer(QString::fromUtf8(GetParam().text), running);
  EXPECT_EQ(offer.newer, GetParam().newer);
  EXPECT_EQ(offer.versionLabel, QString::fromUtf8(GetParam().label));
  EXPECT_EQ(offer.changeList, QString::fromUtf8(GetParam().changes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterOffer,
    ::testing::Values(TOfferCase{"ItemsTrimmed", "2.0.0.0\r\nignored\r\n  Faster start \r\n\tNew icons\r\n",
                                 true, "Версия  2.0.0.0", "●  Faster start\n●  New icons\n"},
                      TOfferCase{"OnlyOneLine", "2.0.0.0", true, "Версия  2.0.0.0", ""},
                      TOfferCase{"EmptyThirdLineEndsTheList", "2.0.0.0\r\nx\r\n \r\nlater\r\n", true,
                                 "Версия  2.0.0.0", ""},
                      TOfferCase{"NotNewerKeepsTheLine", "1.5.3.0\r\nx\r\nitem", false, "1.5.3.0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the check against a loopback HTTP server ---------------------------------------------

// A tiny HTTP server on 127.0.0.1 that answers every request with one status and body and
// remembers what it was asked.
class TLoopbackHttp : public QObject {
 public:
  // Listening on port 0 lets the system pick a free port. The socket is the context of both
  // connections, so the readyRead lambda goes away with the socket, which deletes itself on
  // disconnect.
  TLoopbackHttp() {
    EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost, 0));
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(FServer.serverPort()); }

  // The test sets status and body before the request; requestLines and userAgents are filled as
  // requests come in.
  int status = 200;
  QByteArray body;
  QStringList requestLines;
  QStringList userAgents;

 private:
  // Bytes are collected per socket until the blank line that ends the headers, and any request
  // body is ignored. The first line is recorded, along with the value of every User-Agent header
  // matched case-insensitively: mid(11) skips the 11 characters of "user-agent:". Each connection
  // is answered once and then closed.
  void Serve(QTcpSocket* aSocket) {
    QByteArray& buffer = FBuffers[aSocket];
    buffer += aSocket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    const QList<QByteArray> lines = buffer.left(buffer.indexOf("\r\n\r\n")).split('\n');
    // The entry is dropped once the request is whole, so the map does not keep sockets that have
    // been answered.
    FBuffers.remove(aSocket);
    requestLines << QString::fromLatin1(lines.value(0).trimmed());
    for (const QByteArray& line : lines)
      if (line.toLower().startsWith("user-agent:")) userAgents << QString::fromLatin1(line.mid(11).trimmed());
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) +
                        " X\r\nContent-Length: " + QByteArray::number(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    aSocket->write(answer);
    aSocket->disconnectFromHost();
  }

  QTcpServer FServer;
  QHash<QTcpSocket*, QByteArray> FBuffers;
};

// A server on its own thread that answers 200 and then sends without end, counting what
// it managed to send until the client went away (or a hard limit of 1 GiB). The answer
// may announce a length or not.
class TEndlessHttp {
 public:
  // Uses plain POSIX sockets on loopback, with port 0 and a backlog of 1. getsockname reads back
  // the port the system chose. The serving thread starts only after FPort is known.
  explicit TEndlessHttp(const QByteArray& aExtraHeader) : FExtraHeader(aExtraHeader) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(FListen, 1), 0);
    EXPECT_EQ(::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket wakes an accept that never got a client, so Serve returns
  // and the join cannot block.
  ~TEndlessHttp() {
    ::shutdown(FListen, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }
  // Waits for the server to notice the end of the connection; the bytes it sent.
  qint64 SentWhenClosed() {
    if (FThread.joinable()) FThread.join();
    return FSent;
  }

 private:
  void Serve() {
    const int client = ::accept(FListen, nullptr, nullptr);
    if (client < 0) return;
    // A small send buffer: what was sent is close to what the client has taken in.
    const int sendBuffer = 64 * 1024;
    ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    char request[4096];
    (void)::recv(client, request, sizeof(request), 0);
    const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + FExtraHeader + "\r\n9.0.0.0\r\n";
    (void)::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
    const QByteArray chunk(64 * 1024, 'x');
    while (FSent < (qint64(1) << 30)) {
      const ssize_t n = ::send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
      if (n <= 0) break;
      FSent += n;
    }
    ::close(client);
  }

  QByteArray FExtraHeader;
  int FListen = -1;
  quint16 FPort = 0;
  std::thread FThread;
  qint64 FSent = 0;
};

struct TEndlessCase {
  const char* name;
  const char* header;
};

class UpdaterEndless : public ::testing::TestWithParam<TEndlessCase> {};

// Whether the length is missing or announces 1 GiB, HttpGetText must give up with false and an
// empty body. The server then counts under 1 MiB sent: the client's cap plus what the small
// buffers held.
TEST_P(UpdaterEndless, TheTransferEndsAtTheCap) {
  TEndlessHttp server(GetParam().header);
  QByteArray body;
  EXPECT_FALSE(HttpGetText(server.Url(), "/49.txt", body));
  EXPECT_TRUE(body.isEmpty());
  // What the client took in is the cap and what the loopback buffers hold, never more.
  EXPECT_LT(server.SentWhenClosed(), 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdaterEndless,
                         ::testing::Values(TEndlessCase{"NoLength", ""},
                                           TEndlessCase{"HugeLength", "Content-Length: 1073741824\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loopback HTTP server with an answer per path: a status, a Location header and a body.
// It remembers every path it was asked for.
class TRoutedHttp : public QObject {
 public:
  // A route with no settings answers 200 with no Location header and an empty body.
  struct TRoute {
    int status = 200;
    QByteArray location;
    QByteArray body;
  };
  TRoutedHttp() {
    EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost, 0));
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 Port() const { return FServer.serverPort(); }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port()); }

  // Routes match the exact request path. asked records every requested path in order, including
  // paths with no route.
  QHash<QByteArray, TRoute> routes;
  QList<QByteArray> asked;

 private:
  // Answers every whole request on the connection and keeps it open, as a web server does.
  void Serve(QTcpSocket* aSocket) {
    QByteArray& buffer = FBuffers[aSocket];
    buffer += aSocket->readAll();
    // Several pipelined requests can arrive in one read. Each pass handles the first whole one and
    // searches the rest again.
    for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
      // The request line splits into method, path and version. A malformed line gives an empty
      // path, which matches no route.
      const QList<QByteArray> request = buffer.left(buffer.indexOf("\r\n")).split(' ');
      // The headers and their 4-byte terminator are removed; request bodies are not handled.
      buffer.remove(0, end + 4);
      const QByteArray path = request.value(1);
      asked << path;
      // A path with no route gets a 404 with an empty body.
      const TRoute route = routes.value(path, TRoute{404, {}, {}});
      QByteArray answer = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
      if (!route.location.isEmpty()) answer += "Location: " + route.location + "\r\n";
      // Content-Length is always sent, since the connection stays open and the client needs it to
      // find where the answer ends.
      answer += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n" + route.body;
      aSocket->write(answer);
    }
  }

  QTcpServer FServer;
  QHash<QTcpSocket*, QByteArray> FBuffers;
};

struct TRedirectCase {
  const char* name;
  // "<path> <status> <location>" per hop; "%P" stands for the server's port.
  std::vector<const char*> hops;
  bool answered;  // the update text at /final comes back
};

class UpdaterRedirect : public ::testing::TestWithParam<TRedirectCase> {};

// The global wTrace is swapped for a local store so the "wLVL_Upd" note can be read, and it is
// restored before any check. Each hop is turned into a route with "%P" replaced by the real port,
// and only "/final" carries the update text. The failure message lists the paths asked and the
// note.
TEST_P(UpdaterRedirect, FollowsOnlyTheSameHostAFewTimes) {
  twTrace trace;
  twTrace* const programTrace = wTrace;
  wTrace = &trace;
  TRoutedHttp server;
  for (const char* hop : GetParam().hops) {
    // Splitting on spaces gives the path, the status and the location, in that order.
    const QList<QByteArray> parts =
        QByteArray(hop).replace("%P", QByteArray::number(server.Port())).split(' ');
    server.routes[parts[0]] = {parts[1].toInt(), parts[2], {}};
  }
  server.routes["/final"] = {200, {}, "2.0.0.0\r\n"};
  QByteArray body;
  const bool answered = HttpGetText(server.Url(), "/49.txt", body);
  wTrace = programTrace;
  EXPECT_EQ(answered, GetParam().answered) << QByteArrayList(server.asked).join(' ').toStdString() << " "
                                           << trace.GetPtFromName("wLVL_Upd").trValue.toStdString();
  EXPECT_EQ(body, GetParam().answered ? QByteArray("2.0.0.0\r\n") : QByteArray());
  const QString note = trace.GetPtFromName("wLVL_Upd").trValue;
  // For another host, "/final" must never be asked, and the note must record the refused target.
  if (QByteArray(GetParam().name).startsWith("OtherHost")) {
    // Refused before it is asked, and the trace says where it led.
    EXPECT_FALSE(server.asked.contains("/final"));
    EXPECT_TRUE(note.startsWith("redirect_refused:http://localhost:")) << note.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hops, UpdaterRedirect,
    ::testing::Values(
        TRedirectCase{"Moved301", {"/49.txt 301 /final"}, true},
        TRedirectCase{"Found302", {"/49.txt 302 /final"}, true},
        TRedirectCase{"SeeOther303", {"/49.txt 303 /final"}, true},
        TRedirectCase{"Temporary307", {"/49.txt 307 /final"}, true},
        TRedirectCase{"Permanent308", {"/49.txt 308 /final"}, true},
        TRedirectCase{"AbsoluteSameHost", {"/49.txt 301 http://127.0.0.1:%P/final"}, true},
        TRedirectCase{
            "FiveHops", {"/49.txt 302 /a", "/a 302 /b", "/b 302 /c", "/c 302 /d", "/d 302 /final"}, true},
        TRedirectCase{"SixHopsAreTooMany",
                      {"/49.txt 302 /a", "/a 302 /b", "/b 302 /c", "/c 302 /d", "/d 302 /e", "/e 302 /final"},
                      false},
        TRedirectCase{"ALoop", {"/49.txt 302 /49.txt"}, false},
        TRedirectCase{"OtherHostName", {"/49.txt 301 http://localhost:%P/final"}, false},
        TRedirectCase{"OtherHostAfterAHop", {"/49.txt 302 /a", "/a 307 http://localhost:%P/final"}, false},
        TRedirectCase{"OtherPort", {"/49.txt 301 http://127.0.0.1:9/final"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Always reports the running version as 1.5.3.0.
class TFixedVersion final : public TVersionRecord {
 public:
  TVersionInfo Read() override { return TVersionInfo{true, 1, 5, 3, 0, QStringLiteral("1.5.3.0")}; }
};

// The settings key under which the updater's mark is stored.
const QString kMarkName = QStringLiteral("4");

class UpdaterCheck : public ::testing::Test {
 protected:
  // The fixture points the updater at FServer through the environment variable, with product 49
  // and a retry delay of 1. The clock is fixed, so the day stamp is always 8206. The fake dialog
  // records "label|changes". With answerAtOnce it answers at once and returns an empty closer;
  // otherwise it keeps the answer sink and returns a closer that counts program closes. The fake
  // opener records each URL and reports success.
  void SetUp() override {
    qputenv("MORVANE_UPDATE_URL", FServer.Url().toUtf8());
    SetVersionRecord(&FVersion);
    SetPrompt(&FPrompt);
    SetUpdateProductID(49);
    SetUpdateRetryDelay(1);
    SetUpdaterClock([] { return QDateTime(QDate(2024, 2, 14), QTime(12, 0), Qt::UTC); });
    SetUpdateDialogRunner([this](const QString& aLabel, const QString& aChanges, TUpdateAnswerSink aDone) {
      dialogs << aLabel + QLatin1Char('|') + aChanges;
      if (answerAtOnce) {
        aDone(answer);
        return std::function<void()>();
      }
      pendingAnswer = std::move(aDone);
      return std::function<void()>([this] { ++closedByProgram; });
    });
    SetUrlOpener([this](const QString& aUrl) {
      opened << aUrl;
      return true;
    });
    ClearMarks();
  }
  // Waits for running checks before removing the fakes, so that no check still running touches a
  // hook that is gone. A standing offer is ended, and the URL is pointed at port 9 on loopback.
  void TearDown() override {
    ASSERT_TRUE(QTest::qWaitFor([] { return UpdateChecksPending() == 0; }, 20000));
    EndUpdateOffer();
    qputenv("MORVANE_UPDATE_URL", "http://127.0.0.1:9");
    SetVersionRecord(nullptr);
    SetPrompt(nullptr);
    SetUpdateDialogRunner(nullptr);
    SetUrlOpener(nullptr);
    SetUpdaterClock(nullptr);
    ClearMarks();
  }
  // Each helper opens the same user-scope settings of organisation "Vexa", so it sees what the
  // updater wrote.
  static void ClearMarks() {
    QSettings marks(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vexa"));
    marks.clear();
  }
  static QString StoredMark() {
    QSettings marks(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vexa"));
    return marks.value(kMarkName).toString();
  }
  static void StoreMark(const QString& aValue) {
    QSettings marks(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vexa"));
    marks.setValue(kMarkName, aValue);
  }
  // qWaitFor keeps the event loop running, and the loopback servers live on this thread and can
  // only answer while it runs.
  static void WaitAll() {
    ASSERT_TRUE(QTest::qWaitFor([] { return UpdateChecksPending() == 0; }, 20000));
  }

  TLoopbackHttp FServer;
  TFixedVersion FVersion;
  mttest::ScriptedPrompt FPrompt;
  // Default answer: Cancel with the box not ticked.
  TUpdateDialogResult answer{TUpdateAnswer::Cancel, false};
  // False: the fake dialog stays up until pendingAnswer is called or the program ends.
  bool answerAtOnce = true;
  TUpdateAnswerSink pendingAnswer;
  int closedByProgram = 0;
  QStringList dialogs;
  QStringList opened;
};

// One GET for the product's text, with User-Agent "Pallaway". One dialog shows the label and
// items, and Download opens a page ending in the product's download path. No prompt appears, and
// the day stamp is written.
TEST_F(UpdaterCheck, ManualNewerShowsTheDialogAndOpensTheDownloadPage) {
  FServer.body = "2.0.0.0\r\nsecond\r\nFaster start\r\nNew icons\r\n";
  answer = {TUpdateAnswer::Download, false};
  CheckUpdatesManual(nullptr);
  WaitAll();
  EXPECT_EQ(FServer.requestLines, QStringList{"GET /49.txt HTTP/1.1"});
  EXPECT_EQ(FServer.userAgents, QStringList{"Pallaway"});
  EXPECT_EQ(dialogs, QStringList{"Версия  2.0.0.0|●  Faster start\n●  New icons\n"});
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].endsWith("/redirect/download/49/")) << opened[0].toStdString();
  EXPECT_TRUE(FPrompt.shown.empty());
  EXPECT_EQ(StoredMark(), "8206");  // 14 February: 2 x 4096 + 14
}

TEST_F(UpdaterCheck, CancelWithTheBoxTickedSkipsThisVersion) {
  FServer.body = "2.0.0.0\r\n";
  answer = {TUpdateAnswer::Cancel, true};
  CheckUpdatesManual(nullptr);
  WaitAll();
  EXPECT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(StoredMark(), "1.5.3.0");
}

struct TManualOutcome {
  const char* name;
  int status;
  QByteArray body;
  const char* message;
};

class UpdaterManualOutcome : public UpdaterCheck, public ::testing::WithParamInterface<TManualOutcome> {};

// Every outcome without an offer shows exactly one prompt, summarised as "code||text", opens no
// dialog and writes no mark.
TEST_P(UpdaterManualOutcome, ShowsOneMessageAndWritesNoMark) {
  FServer.status = GetParam().status;
  FServer.body = GetParam().body;
  CheckUpdatesManual(nullptr);
  WaitAll();
  EXPECT_EQ(FPrompt.Summary(), QStringList{QString::fromUtf8(GetParam().message)});
  EXPECT_TRUE(dialogs.isEmpty());
  EXPECT_TRUE(StoredMark().isEmpty());
}

// Same, older and unreadable answers give code 0. A 404, an empty body or a body over
// kUpdateAnswerCap (9 header bytes plus the cap) give code 6.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdaterManualOutcome,
    ::testing::Values(
        TManualOutcome{"SameVersion", 200, "1.5.3.0\r\nx\r\nitem\r\n",
                       "0||У вас самая последняя версия программы"},
        TManualOutcome{"OlderVersion", 200, "1.4.0.0\r\n", "0||У вас самая последняя версия программы"},
        TManualOutcome{"Garbage", 200, "<html>oops</html>", "0||У вас самая последняя версия программы"},
        TManualOutcome{"NotFound", 404, "2.0.0.0\r\n",
                       "6||Не удалось проверить обновление программы\nПроверьте подключение к сети"},
        TManualOutcome{"EmptyBody", 200, "",
                       "6||Не удалось проверить обновление программы\nПроверьте подключение к сети"},
        TManualOutcome{"TooLarge", 200, QByteArray("9.0.0.0\r\n") + QByteArray(kUpdateAnswerCap, 'x'),
                       "6||Не удалось проверить обновление программы\nПроверьте подключение к сети"}),
    [](const auto& info) { return std::string(info.param.name); });

// Listening and then closing leaves a port that refuses connections, so the check fails at
// connect.
TEST_F(UpdaterCheck, ManualWithoutServerReportsNoConnection) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  qputenv("MORVANE_UPDATE_URL", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());
  CheckUpdatesManual(nullptr);
  WaitAll();
  EXPECT_EQ(FPrompt.Summary(), QStringList{"6||" + kUpdNoConnection});
}

// A failing automatic check asks five times, with the 1 s delay set in SetUp, and then stays
// silent: no prompt, no dialog, no mark.
TEST_F(UpdaterCheck, AutomaticTriesFiveTimesAndStaysQuiet) {
  FServer.status = 404;
  ASSERT_TRUE(StartUpdater(49, QStringList{}));
  WaitAll();
  EXPECT_EQ(FServer.requestLines.size(), 5);
  EXPECT_TRUE(FPrompt.shown.empty());
  EXPECT_TRUE(dialogs.isEmpty());
  EXPECT_TRUE(StoredMark().isEmpty());
}

TEST_F(UpdaterCheck, AutomaticNewerShowsTheDialogOnce) {
  FServer.body = "2.0.0.0\r\n";
  // Arguments "5" and "7" do not block the automatic check.
  ASSERT_TRUE(StartUpdater(49, QStringList{"5", "7"}));
  WaitAll();
  EXPECT_EQ(FServer.requestLines.size(), 1);
  EXPECT_EQ(dialogs.size(), 1);
  EXPECT_EQ(StoredMark(), "8206");
  // Checked today: the next start asks nothing, the menu's check still runs.
  ASSERT_TRUE(StartUpdater(49, QStringList{}));
  WaitAll();
  EXPECT_EQ(FServer.requestLines.size(), 1);
  CheckUpdatesManual(nullptr);
  WaitAll();
  EXPECT_EQ(FServer.requestLines.size(), 2);
}

struct TQuietCase {
  const char* name;
  QStringList args;
  const char* mark;
  bool asks;
};

class UpdaterAutomaticGate : public UpdaterCheck, public ::testing::WithParamInterface<TQuietCase> {};

TEST_P(UpdaterAutomaticGate, AsksOnlyWhenArgumentsAndMarksAllow) {
  FServer.body = "1.0.0.0\r\n";
  if (*GetParam().mark) StoreMark(QString::fromUtf8(GetParam().mark));
  ASSERT_TRUE(StartUpdater(49, GetParam().args));
  WaitAll();
  EXPECT_EQ(FServer.requestLines.size(), GetParam().asks ? 1 : 0);
}

// "Reinstall" as an argument, or "/INSTALL" as the second one, blocks the check. Today's stamp
// 8206 blocks it and yesterday's 8205 does not. A skipped version equal to the running one blocks,
// another does not, and an over-long mark is disregarded.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterAutomaticGate,
    ::testing::Values(TQuietCase{"NoMark", {}, "", true},
                      TQuietCase{"ReinstallArgument", {"Reinstall"}, "", false},
                      TQuietCase{"SlashInstallSecond", {"5", "/INSTALL"}, "", false},
                      TQuietCase{"TodaysMark", {}, "8206", false},
                      TQuietCase{"YesterdaysMark", {}, "8205", true},
                      TQuietCase{"SkipThisVersion", {}, "1.5.3.0", false},
                      TQuietCase{"SkipAnotherVersion", {}, "1.5.2.0", true},
                      TQuietCase{"MarkTooLong", {}, "8206 8206 8206 8206 8206 8206 8206", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks are not merged: one automatic and two menu checks make three requests and three dialogs.
TEST_F(UpdaterCheck, StartAndMenuChecksRunSideBySide) {
  FServer.body = "2.0.0.0\r\nx\r\nitem\r\n";
  ASSERT_TRUE(StartUpdater(49, QStringList{}));
  CheckUpdatesManual(nullptr);
  CheckUpdatesManual(nullptr);
  WaitAll();
  EXPECT_EQ(FServer.requestLines.size(), 3);
  EXPECT_EQ(dialogs.size(), 3);
  EXPECT_TRUE(FPrompt.shown.empty());
}

TEST_F(UpdaterCheck, StopEndsAWaitingCheck) {
  // A server that accepts but never answers keeps the check waiting until it is stopped.
  QTcpServer mute;
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
  qputenv("MORVANE_UPDATE_URL", QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort()).toUtf8());
  CheckUpdatesManual(nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mute.hasPendingConnections(); }, 10000));
  // After the stop, the short extra wait lets any late queued prompt show up before the check that
  // none appeared.
  StopUpdateChecks();
  WaitAll();
  QTest::qWait(50);
  EXPECT_TRUE(FPrompt.shown.empty());
}

// With no dialog runner set, the offer is not shown and returns false, no mark is written, and a
// check is still needed.
TEST_F(UpdaterCheck, WithoutADialogNothingIsOfferedAndNoMarkIsWritten) {
  SetUpdateDialogRunner(nullptr);
  EXPECT_FALSE(ShowUpdateDialogIfNewer("2.0.0.0\r\nx\r\nitem\r\n"));
  EXPECT_TRUE(StoredMark().isEmpty());
  EXPECT_TRUE(NeedUpdateCheck());
}

// "Проверить обновления" on a host that has moved its text on the same host finds the
// offer, as the automatic check does.
TEST_F(UpdaterCheck, ManualAndAutomaticChecksFollowAMoveOnTheSameHost) {
  TRoutedHttp moved;
  moved.routes["/49.txt"] = {301, "/files/49.txt", {}};
  moved.routes["/files/49.txt"] = {200, {}, "2.0.0.0\r\nx\r\nitem\r\n"};
  qputenv("MORVANE_UPDATE_URL", moved.Url().toUtf8());
  CheckUpdatesManual(nullptr);
  WaitAll();
  EXPECT_TRUE(FPrompt.shown.empty()) << FPrompt.Summary().join('\n').toStdString();
  EXPECT_EQ(dialogs.size(), 1);
  // The manual check has written today's stamp, which would keep the automatic start from asking.
  ClearMarks();
  ASSERT_TRUE(StartUpdater(49, QStringList{}));
  WaitAll();
  EXPECT_EQ(dialogs.size(), 2);
}

// The offer does not hold the program: the check has ended while the dialog still stands,
// a second offer meanwhile shows no second dialog, and the answer when it comes is taken.
TEST_F(UpdaterCheck, TheOfferStandsWhileTheProgramGoesOn) {
  // The check ends while the dialog still stands, and no mark is written until an answer comes. A
  // second newer offer returns true without opening a second dialog. Download with the box ticked
  // opens the page and stores the running version.
  answerAtOnce = false;
  FServer.body = "2.0.0.0\r\n";
  CheckUpdatesManual(nullptr);
  WaitAll();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(UpdateOfferStanding());
  EXPECT_TRUE(StoredMark().isEmpty());
  EXPECT_TRUE(ShowUpdateDialogIfNewer("2.0.0.0\r\n"));
  EXPECT_EQ(dialogs.size(), 1);
  ASSERT_TRUE(pendingAnswer);
  pendingAnswer({TUpdateAnswer::Download, true});
  EXPECT_FALSE(UpdateOfferStanding());
  EXPECT_EQ(opened.size(), 1);
  EXPECT_EQ(StoredMark(), "1.5.3.0");
}

// The end of the program closes a standing offer as its close button does: today's mark,
// no page, and an answer that comes after it is not taken.
TEST_F(UpdaterCheck, TheEndClosesAStandingOfferAndWritesTodaysMark) {
  // Ending the program calls the dialog's closer once and writes the day stamp, so no further
  // check is needed today. An answer arriving afterwards opens nothing and leaves the mark, and a
  // second end does nothing.
  answerAtOnce = false;
  EXPECT_TRUE(ShowUpdateDialogIfNewer("2.0.0.0\r\n"));
  ASSERT_TRUE(UpdateOfferStanding());
  EndUpdateOffer();
  EXPECT_EQ(closedByProgram, 1);
  EXPECT_FALSE(UpdateOfferStanding());
  EXPECT_EQ(StoredMark(), "8206");
  EXPECT_FALSE(NeedUpdateCheck());
  pendingAnswer({TUpdateAnswer::Download, true});
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(StoredMark(), "8206");
  EndUpdateOffer();
  EXPECT_EQ(closedByProgram, 1);
}

// Ending with no standing offer writes no mark.
TEST_F(UpdaterCheck, AnEndWithoutAnOfferWritesNothing) {
  EndUpdateOffer();
  EXPECT_TRUE(StoredMark().isEmpty());
  EXPECT_TRUE(NeedUpdateCheck());
}

// The help and support pages both carry product 49 in their path. A file: URL is refused and never
// reaches the opener, which leaves two opened URLs.
TEST_F(UpdaterCheck, PagesCarryTheProductNumber) {
  OpenHelpPage();
  OpenSupportPage();
  EXPECT_FALSE(OpenURL("file:///etc/passwd"));
  ASSERT_EQ(opened.size(), 2);
  EXPECT_TRUE(opened[0].startsWith("http://") && opened[0].endsWith("/redirect/help/49/"));
  EXPECT_TRUE(opened[1].endsWith("/redirect/support/49/"));
}

}  // namespace
