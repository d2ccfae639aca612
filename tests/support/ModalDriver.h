// Drives a modal window the way a user would: a timer waits until the window of the given
// type is the active modal window and then runs the action on it (a click, a key press).
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace mttest {

// The active modal window when it is a visible Form, else null.
template <typename Form>
Form* OpenModal() {
  auto* form = qobject_cast<Form*>(QApplication::activeModalWidget());
  return form && form->isVisible() ? form : nullptr;
}

// Runs aAction on the modal Form as soon as it is open and visible.
template <typename Form>
void WhenModalOpen(std::function<void(Form*)> aAction) {
  // The poll holds itself only weakly; each pending timer holds it strongly, so it is freed
  // once it has run the action.
  auto poll = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak = poll;
  *poll = [aAction, weak] {
    auto self = weak.lock();
    if (!self) return;
    if (Form* form = OpenModal<Form>()) {
      aAction(form);
      return;
    }
    QTimer::singleShot(5, [self] { (*self)(); });
  };
  QTimer::singleShot(0, [poll] { (*poll)(); });
}

// While it lives, runs aAction once on the first visible modal Form, from the event loop
// that shows it; a window that never opens leaves nothing behind for the next test.
template <typename Form>
class WhenOpen {
 public:
  explicit WhenOpen(std::function<void(Form*)> aAction) : fAction(std::move(aAction)) {
    fPoll.setInterval(5);
    QObject::connect(&fPoll, &QTimer::timeout, [this] {
      Form* form = OpenModal<Form>();
      if (!form) return;
      fPoll.stop();
      fAction(form);
    });
    fPoll.start();
  }

 private:
  QTimer fPoll;
  std::function<void(Form*)> fAction;
};

// The number of live top-level widgets of type Form.
template <typename Form>
int CountTopLevel() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<Form*>(w)) ++n;
  return n;
}

}  // namespace mttest
