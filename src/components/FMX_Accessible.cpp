/*
 * Gives screen readers a Link interface for labels marked with MarkAccessibleLink, and a window
 * interface named from a reader's name, accessible name or title. Each factory is handed to Qt at
 * most once, tracked in a process-wide list. Events the program tells go first to an optional tap
 * held in a global, then to Qt.
 */
#include "components/FMX_Accessible.h"

#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

namespace {

// The dynamic property that LinkFactory checks; MarkAccessibleLink sets it to true.
const char* const kLinkProperty = "accessibleLink";

class TLinkAccessible final : public QAccessibleWidget {
 public:
  explicit TLinkAccessible(QLabel* aLabel) : QAccessibleWidget(aLabel, QAccessible::Link) {
    addControllingSignal(QStringLiteral("linkActivated(QString)"));
  }
  QString text(QAccessible::Text aText) const override {
    // With no accessible name set, the label's own text names the link.
    if (aText == QAccessible::Name && widget()->accessibleName().isEmpty())
      return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(aText);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.linked = true;
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& aName) override {
    if (aName != pressAction()) return;
    // A press is delivered to the label at once as a Return key press, so the label reacts as it
    // does to the keyboard.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(widget(), &press);
  }
};

QAccessibleInterface* LinkFactory(const QString& aClassName, QObject* aObject) {
  // Any other class, or a label without the property, gets nullptr, so Qt goes on to its other
  // factories.
  if (aClassName != QLatin1StringView("QLabel") || !aObject->property(kLinkProperty).toBool()) return nullptr;
  return new TLinkAccessible(static_cast<QLabel*>(aObject));
}

}  // namespace

TWindowAccessible::TWindowAccessible(QWidget* aWindow, QAccessible::Role aRole)
    : QAccessibleWidget(aWindow, aRole) {}

QString TWindowAccessible::text(QAccessible::Text aText) const {
  if (aText == QAccessible::Name) {
    const QWidget* w = widget();
    // A window whose caption bar shows the program's name tells a reader what it is.
    if (const QString own = w->property(kReaderNameProperty).toString(); !own.isEmpty()) return own;
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    return w->windowTitle();
  }
  return QAccessibleWidget::text(aText);
}

void InstallAccessibleFactoryOnce(QAccessible::InterfaceFactory aFactory) {
  // The list is compared by pointer, so a repeated request returns before installFactory and Qt
  // never holds a factory twice.
  static std::vector<QAccessible::InterfaceFactory> installed;
  for (QAccessible::InterfaceFactory f : installed)
    if (f == aFactory) return;
  installed.push_back(aFactory);
  QAccessible::installFactory(aFactory);
}

void MarkAccessibleLink(QLabel* aLabel) {
  InstallAccessibleFactoryOnce(LinkFactory);
  aLabel->setProperty(kLinkProperty, true);
}

namespace {
TReaderTap gReaderTap = nullptr;
}  // namespace

void SetReaderTap(TReaderTap aTap) {
  gReaderTap = aTap;
}

bool ReaderListens() {
  // True with a tap set even while no platform reader is active.
  return gReaderTap || QAccessible::isActive();
}

void TellReader(QAccessibleEvent& aEvent) {
  // The tap hears the event first; Qt is told in every case.
  if (gReaderTap) gReaderTap(&aEvent);
  QAccessible::updateAccessibility(&aEvent);
}
