/*
 * Turns Qt's tray activations into Windows-style mouse notification numbers and drives a tray icon
 * over a replaceable backend. The system backend feeds QSystemTrayIcon::activated into a
 * TTrayActivationMapper, whose Report passes each notification through the backend's Notify to
 * TnTrayIcon::TrayWndProc. TrayWndProc then calls the handlers taken over at the last Show. Show
 * must come first: until then, notifications are dropped. LoadIconsFromRes fills an icon list,
 * UpdateIcon switches between its entries, and the backend's Modify carries each switch to the
 * tray.
 */
#include "components/nFMX_Trayicon.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "components/ProgramIcon.h"

TTrayActivationMapper::TTrayActivationMapper(int aIntervalMs) : FInterval(aIntervalMs) {
  // Single-shot, so a held trigger waits one interval and is then either reported or cancelled by
  // a double click.
  FHeld.setSingleShot(true);
  // Restarting FSinceClick here lets a trigger that follows soon after this late click be held in
  // turn.
  QObject::connect(&FHeld, &QTimer::timeout, [this] {
    // No double click came: it was a click of its own.
    FSinceClick.start();
    Send(WM_LBUTTONDOWN_TRAY);
  });
}

// False for a timer never started or invalidated; otherwise true within FInterval ms of its start,
// e.g. interval 400, elapsed 250 -> true.
bool TTrayActivationMapper::Recent(const QElapsedTimer& aSince) const {
  return aSince.isValid() && aSince.elapsed() < FInterval;
}

void TTrayActivationMapper::Send(int aMouseMessage) {
  if (Report) Report(aMouseMessage);
}

void TTrayActivationMapper::Activated(QSystemTrayIcon::ActivationReason aReason) {
  switch (aReason) {
    case QSystemTrayIcon::Trigger:
      if (Recent(FSinceDouble)) {
        FSinceDouble.invalidate();  // the second press of the double click just reported
      } else if (Recent(FSinceClick) && !FHeld.isActive()) {
        FHeld.start(FInterval);
      } else if (!FHeld.isActive()) {
        FSinceClick.start();
        Send(WM_LBUTTONDOWN_TRAY);
      }
      break;
    case QSystemTrayIcon::DoubleClick: {
      // Trigger, DoubleClick, Trigger: nothing is held here, so FSinceDouble starts and the first
      // case swallows the trigger that follows.
      const bool triggerCame = FHeld.isActive();
      FHeld.stop();
      FSinceClick.invalidate();
      // Where the second press's trigger has not come yet, it follows: let it pass unseen.
      if (triggerCame)
        FSinceDouble.invalidate();
      else
        FSinceDouble.start();
      Send(WM_LBUTTONDBLCLK_TRAY);
      break;
    }
    case QSystemTrayIcon::Context:
      Send(WM_RBUTTONDOWN_TRAY);
      break;
    // Other reasons, such as a middle click, send nothing.
    default:
      break;
  }
}

namespace {

class TSystemTrayBackend final : public ITrayBackend {
 public:
  TSystemTrayBackend() {
    // Every notification goes out under kTrayCallbackMessage, the only message TrayWndProc
    // accepts; nothing is sent while Notify is unset.
    FMapper.Report = [this](int aMouseMessage) {
      if (Notify) Notify(kTrayCallbackMessage, aMouseMessage);
    };
    QObject::connect(&FIcon, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason aReason) { FMapper.Activated(aReason); });
  }
  void Add(const QIcon& aIcon, const QString& aTip) override {
    FIcon.setIcon(aIcon);
    FIcon.setToolTip(aTip);
    FIcon.show();
  }
  void Modify(const QIcon& aIcon, const QString& aTip) override {
    FIcon.setIcon(aIcon);
    FIcon.setToolTip(aTip);
  }
  void Remove() override { FIcon.hide(); }
  bool Available() override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  // None and User get no icon; the Big kinds share the plain Warning and Critical icons.
  void ShowBalloon(const QString& aTitle, const QString& aText, TBalloonIconType aType) override {
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    switch (aType) {
      case TBalloonIconType::Info:
        icon = QSystemTrayIcon::Information;
        break;
      case TBalloonIconType::Warning:
      case TBalloonIconType::BigWarning:
        icon = QSystemTrayIcon::Warning;
        break;
      case TBalloonIconType::Error:
      case TBalloonIconType::BigError:
        icon = QSystemTrayIcon::Critical;
        break;
      default:
        break;
    }
    FIcon.showMessage(aTitle, aText, icon);
  }
  QIcon LoadIcon(const QString& aResName) override {
    // The program's own icon follows the icon theme, as its menu entry and window do.
    if (aResName == QLatin1String("TrayIcon")) return ProgramIcon();
    // Any other name maps to a PNG in the resources; a missing file gives a null icon, which Show
    // treats as a failed load.
    const QString path = QStringLiteral(":/icons/%1.png").arg(aResName);
    return QFile::exists(path) ? QIcon(path) : QIcon();
  }
  QIcon ApplicationIcon() override { return QApplication::windowIcon(); }
  QPoint CursorPos() override { return QCursor::pos(); }
  void PopupMenu(QMenu* aMenu, const QPoint& aPoint) override { aMenu->popup(aPoint); }

 private:
  QSystemTrayIcon FIcon;
  // The hold time is the platform's double-click interval, read when the backend is built.
  TTrayActivationMapper FMapper{QApplication::doubleClickInterval()};
};

}  // namespace

std::unique_ptr<ITrayBackend> MakeSystemTrayBackend() {
  return std::make_unique<TSystemTrayBackend>();
}

// A null backend falls back to the system one, so FBackend is never null afterwards.
TnTrayIcon::TnTrayIcon(QObject* AOwner, std::unique_ptr<ITrayBackend> aBackend)
    : QObject(AOwner), FBackend(aBackend ? std::move(aBackend) : MakeSystemTrayBackend()) {
  FBackend->Notify = [this](int aMessage, int aMouseMessage) { TrayWndProc(aMessage, aMouseMessage); };
}

TnTrayIcon::~TnTrayIcon() {
  // Notify is cleared first, so a notification raised during removal cannot call into an icon
  // being destroyed.
  FBackend->Notify = nullptr;
  FBackend->Remove();
}

void TnTrayIcon::Show() {
  // The owner check runs only on the first Show, and SeparateTrayWndFlag skips it.
  if (FFirstShow) {
    if (SeparateTrayWndFlag) {
      nAllocateFlag = true;
    } else {
      auto* owner = qobject_cast<QWidget*>(parent());
      if (!owner || !owner->isWindow()) throw ETrayOwnerError("TnTrayIcon.Show  Owner Not is Form!");
    }
  }
  // Menu and handlers are copied now, so later changes to the settings take effect only at the
  // next Show.
  FShown.menu = PopUpMenu;
  FShown.indent = Indent;
  FShown.onClick = OnClick;
  FShown.onDblClick = OnDblClick;
  FShown.onBeforeShowPopup = OnBeforeShowPopup;
  FShown.onPopupEvent = OnPopupEvent;

  // With no resource name the icon is, in order: the one UpdateIcon last set, the owner window's
  // icon, the application's icon.
  if (IconResName.isEmpty()) {
    if (!FCurrentIcon.isNull()) {
      FShownIcon = FCurrentIcon;
    } else if (!SeparateTrayWndFlag && qobject_cast<QWidget*>(parent())) {
      FShownIcon = qobject_cast<QWidget*>(parent())->windowIcon();
    } else {
      FShownIcon = FBackend->ApplicationIcon();
    }
  } else if (IconResName != nCurrentIconName) {
    // A picture that cannot be loaded leaves the name unchanged, so the next Show tries again.
    FShownIcon = FBackend->LoadIcon(IconResName);
    if (!FShownIcon.isNull()) nCurrentIconName = IconResName;
  }
  // A hint of 200 characters is cut to its first 127.
  FTip = Hint.left(127);
  FBackend->Add(FShownIcon, FTip);
  FFirstShow = false;
  FVisible = true;
}

void TnTrayIcon::Hide() {
  FBackend->Remove();
  FVisible = false;
}

void TnTrayIcon::TrayWndProc(int aMessage, int aMouseMessage) {
  // Before the first Show no handlers have been taken over, so every notification is ignored.
  if (aMessage != kTrayCallbackMessage || FFirstShow) return;
  switch (aMouseMessage) {
    case WM_LBUTTONDBLCLK_TRAY:
      if (FShown.onDblClick) FShown.onDblClick(nullptr);
      break;
    case WM_LBUTTONDOWN_TRAY:
      if (FShown.onClick) FShown.onClick(nullptr);
      break;
    // Cursor (500, 800), Indent 20, and an OnBeforeShowPopup that changes nothing: the menu pops
    // up at (500, 780), and OnPopupEvent gets 500, 780.
    case WM_RBUTTONDOWN_TRAY: {
      const QPoint cursor = FBackend->CursorPos();
      int x = cursor.x();
      int y = cursor.y();
      if (FShown.onBeforeShowPopup) FShown.onBeforeShowPopup(nullptr, x, y);
      if (FShown.menu) FBackend->PopupMenu(FShown.menu, QPoint(x, y - FShown.indent));
      if (FShown.onPopupEvent) FShown.onPopupEvent(nullptr, x, y - FShown.indent);
      break;
    }
    default:
      break;
  }
}

int TnTrayIcon::LoadIconsFromRes(int aResCount, const QString& aResPrx) {
  // A negative count gives an empty list and no loads; every slot starts as a null icon.
  FIconsH.assign(std::max(0, aResCount), QIcon());
  int count = 0;
  for (int i = 0; i < aResCount; ++i) {
    // count includes each LoadIcon call that returns, null icon or not; a call that throws leaves
    // its slot null and is not counted.
    try {
      FIconsH[i] = FBackend->LoadIcon(aResPrx + QString::number(i));
      ++count;
    } catch (...) {
      FIconsH[i] = QIcon();
    }
  }
  return count;
}

bool TnTrayIcon::UpdateIcon(int aNum) {
  // Rejects the index already shown, one outside the list, or a slot without a picture. FIconIndex
  // starts at -1, so index 0 can be chosen first.
  if (aNum == FIconIndex || aNum < 0 || aNum >= static_cast<int>(FIconsH.size()) || FIconsH[aNum].isNull())
    return false;
  FCurrentIcon = FIconsH[aNum];
  FShownIcon = FCurrentIcon;
  // The tip sent is the one from the last Show.
  FBackend->Modify(FShownIcon, FTip);
  FIconIndex = aNum;
  return true;
}

void TnTrayIcon::ShowBallonHint() {
  // The title is cut to 63 characters and the text to 255 before they reach the backend.
  FBackend->ShowBalloon(BalloonTitle.left(63), BalloonText.left(255), IconBalloonType);
}
