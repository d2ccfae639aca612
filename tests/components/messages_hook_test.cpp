// Routing of the program's numbered messages by the application-wide hook.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QWidget>

#include "components/FMX_MessagesHook.h"
#include "platform/TWinMessages.h"

namespace {

// A window that records the messages its own event() receives.
class TRecordingWindow : public QWidget {
 public:
  // Message numbers in arrival order; tests compare the whole vector, so a message delivered twice
  // would show up as a duplicate.
  std::vector<quint32> received;
  // When set, event() records the message before throwing, so a test can see the window was
  // reached even though its handler failed.
  bool throwOnMessage = false;

 protected:
  // Returning true marks the numbered message handled; every other event goes on to QWidget, so
  // showing and resizing still work.
  bool event(QEvent* aEvent) override {
    if (aEvent->type() == TWinMessageEvent::EventType()) {
      received.push_back(static_cast<TWinMessageEvent*>(aEvent)->msg);
      if (throwOnMessage) throw std::runtime_error("window failed");
      return true;
    }
    return QWidget::event(aEvent);
  }
};

// An object that is no window (like the application's own hidden window).
class TRecordingObject : public QObject {
 public:
  std::vector<quint32> received;

 protected:
  bool event(QEvent* aEvent) override {
    if (aEvent->type() == TWinMessageEvent::EventType()) {
      received.push_back(static_cast<TWinMessageEvent*>(aEvent)->msg);
      return true;
    }
    return QObject::event(aEvent);
  }
};

class MessagesHookTest : public ::testing::Test {
 protected:
  // Installs the hook first, then puts a recorder in NextHook, so each test can check what reaches
  // the following hook; other event types pass it unrecorded.
  void SetUp() override {
    TFmxMessageHook::InitMsgHook();
    TFmxMessageHook::NextHook = [this](QObject*, QEvent* aEvent) {
      if (aEvent->type() == TWinMessageEvent::EventType())
        nextHook.push_back(static_cast<TWinMessageEvent*>(aEvent)->msg);
    };
  }
  // The three slots are emptied before Clear so no lambda that captures this fixture is left
  // behind once it is destroyed.
  void TearDown() override {
    TFmxMessageHook::OnAnyMessage = nullptr;
    TFmxMessageHook::OnUserMessage = nullptr;
    TFmxMessageHook::NextHook = nullptr;
    TFmxMessageHook::Clear();
  }
  // Both recorders write their given flag into aPassOn, so a test chooses whether routing goes on
  // after each handler; OnAnyMessage ignores other event types without touching the flag.
  void AssignBoth(bool aAnyPassOn = true, bool aUserPassOn = true) {
    TFmxMessageHook::OnAnyMessage = [this, aAnyPassOn](QObject*, QEvent* aEvent, bool& aPassOn) {
      if (aEvent->type() != TWinMessageEvent::EventType()) return;
      anyMessage.push_back(static_cast<TWinMessageEvent*>(aEvent)->msg);
      aPassOn = aAnyPassOn;
    };
    TFmxMessageHook::OnUserMessage = [this, aUserPassOn](TMessage& aMessage, bool& aPassOn) {
      userMessage.push_back(aMessage);
      aPassOn = aUserPassOn;
    };
  }
  // PostWinMessage only queues the event; sendPostedEvents delivers it at once, so the hook has
  // run before the test reads the recorders.
  static void Post(QObject* aTarget, quint32 aMsg, quintptr aW = 0, qintptr aL = 0) {
    PostWinMessage(aTarget, aMsg, aW, aL);
    QCoreApplication::sendPostedEvents();
  }

  std::vector<quint32> anyMessage;
  std::vector<TMessage> userMessage;
  std::vector<quint32> nextHook;
  TRecordingWindow window;
  TRecordingObject appObject;
};

struct RouteCase {
  const char* name;
  quint32 msg;
  // A target that is no window stands for the application's hidden window.
  bool toWindow;  // else to an object that is no window
  // Whether OnUserMessage is expected to be called for this message.
  bool userSees;
  std::vector<quint32> windowGets;
  std::vector<quint32> objectGets;
};

class HookRoutingTest : public MessagesHookTest, public ::testing::WithParamInterface<RouteCase> {};

// WParam 7 and LParam -3 are posted so the test can check they reach TMessage unchanged, with
// Result starting at 0.
TEST_P(HookRoutingTest, RoutesByRangeAndTarget) {
  const RouteCase& c = GetParam();
  AssignBoth();
  Post(c.toWindow ? static_cast<QObject*>(&window) : &appObject, c.msg, 7, -3);
  EXPECT_EQ(anyMessage, std::vector<quint32>{c.msg});
  ASSERT_EQ(userMessage.size(), c.userSees ? 1u : 0u);
  if (c.userSees) {
    EXPECT_EQ(userMessage[0].Msg, c.msg);
    EXPECT_EQ(userMessage[0].WParam, 7u);
    EXPECT_EQ(userMessage[0].LParam, -3);
    EXPECT_EQ(userMessage[0].Result, 0);
  }
  EXPECT_EQ(window.received, c.windowGets);  // exactly once when routed
  EXPECT_EQ(appObject.received, c.objectGets);
  EXPECT_EQ(nextHook, std::vector<quint32>{c.msg});
}

// The cases mark 1024 and 32768 as the ends of the user range, both included; 1023 and 32769 lie
// outside it, and 1110 sent to an object that is no window reaches that object but not the user
// handler.
INSTANTIATE_TEST_SUITE_P(Cases, HookRoutingTest,
                         ::testing::Values(RouteCase{"LowestUserMessage", 1024, true, true, {1024}, {}},
                                           RouteCase{"HandOverMessage", 1110, true, true, {1110}, {}},
                                           RouteCase{"HighestUserMessage", 32768, true, true, {32768}, {}},
                                           RouteCase{"BelowTheRange", 1023, true, false, {1023}, {}},
                                           RouteCase{"AboveTheRange", 32769, true, false, {32769}, {}},
                                           RouteCase{
                                               "UserMessageToNoWindow", 1110, false, false, {}, {1110}}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no handler assigned, routing still delivers to the window and calls the next hook.
TEST_F(MessagesHookTest, EmptySlotsStillDeliverToTheWindowAndTheNextHook) {
  Post(&window, 1110);
  EXPECT_EQ(window.received, std::vector<quint32>{1110});
  EXPECT_EQ(nextHook, std::vector<quint32>{1110});
}

// A false flag from the user handler stops only the next hook; the window still receives the
// message.
TEST_F(MessagesHookTest, UserHandlerClearingItsFlagOnlySkipsTheNextHook) {
  AssignBoth(true, false);
  Post(&window, 1110);
  EXPECT_EQ(userMessage.size(), 1u);
  EXPECT_EQ(window.received, std::vector<quint32>{1110});
  EXPECT_TRUE(nextHook.empty());
}

// A false flag from OnAnyMessage stops everything after it: the user handler, the window and the
// next hook.
TEST_F(MessagesHookTest, AnyHandlerClearingItsFlagEndsTheRouting) {
  AssignBoth(false, true);
  Post(&window, 1110);
  EXPECT_EQ(anyMessage, std::vector<quint32>{1110});
  EXPECT_TRUE(userMessage.empty());
  EXPECT_TRUE(window.received.empty());
  EXPECT_TRUE(nextHook.empty());
}

// OnAnyMessage is also called for ordinary events; the window is still expected to end up 300 by
// 200 although the handler clears the flag on its Resize events.
TEST_F(MessagesHookTest, AnyHandlerSeesOtherEventsWhichStillReachTheirTarget) {
  int resizes = 0;
  TFmxMessageHook::OnAnyMessage = [&](QObject* aReceiver, QEvent* aEvent, bool& aPassOn) {
    if (aReceiver == &window && aEvent->type() == QEvent::Resize) {
      ++resizes;
      aPassOn = false;
    }
  };
  window.resize(300, 200);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_GE(resizes, 1);
  EXPECT_EQ(window.size(), QSize(300, 200));
}

TEST_F(MessagesHookTest, AWindowThatThrowsCountsAsHandled) {
  window.throwOnMessage = true;
  AssignBoth();
  Post(&window, 1110);
  EXPECT_EQ(window.received, std::vector<quint32>{1110});
  EXPECT_EQ(nextHook, std::vector<quint32>{1110});
}

// A throwing user handler must not escape Post, and the window still gets the message.
TEST_F(MessagesHookTest, HandlersThatThrowDoNotEscape) {
  TFmxMessageHook::OnUserMessage = [](TMessage&, bool&) { throw std::runtime_error("handler"); };
  Post(&window, 1110);
  EXPECT_EQ(window.received, std::vector<quint32>{1110});
}

// After Clear no handler runs, yet the posted event still reaches the window through Qt's own
// delivery.
TEST_F(MessagesHookTest, WithoutTheHookTheWindowStillGetsItsMessagesFromQt) {
  TFmxMessageHook::Clear();
  AssignBoth();
  Post(&window, 1110);
  EXPECT_TRUE(userMessage.empty());
  EXPECT_EQ(window.received, std::vector<quint32>{1110});
}

}  // namespace
