// The tray icon (TnTrayIcon) with its menu, balloons and mouse notifications, over a
// backend that tests can replace.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

class QMenu;

enum class TBalloonIconType { None, Info, Warning, Error, User, BigWarning, BigError };

// Mouse notifications of the icon, with their Windows numbers.
inline constexpr int WM_LBUTTONDOWN_TRAY = 0x0201;
inline constexpr int WM_LBUTTONUP_TRAY = 0x0202;
inline constexpr int WM_LBUTTONDBLCLK_TRAY = 0x0203;
inline constexpr int WM_RBUTTONDOWN_TRAY = 0x0204;
inline constexpr int WM_RBUTTONUP_TRAY = 0x0205;
inline constexpr int WM_MOUSEMOVE_TRAY = 0x0200;
// The icon's callback message (WM_USER + 1) and its id.
inline constexpr int kTrayCallbackMessage = 1025;
inline constexpr int kTrayIconId = 1;

// What the icon needs from the notification area. The real one is QSystemTrayIcon; tests
// use a fake. A backend reports the icon's mouse notifications through Notify.
class ITrayBackend {
 public:
  virtual ~ITrayBackend() = default;
  virtual void Add(const QIcon& aIcon, const QString& aTip) = 0;
  virtual void Modify(const QIcon& aIcon, const QString& aTip) = 0;
  virtual void Remove() = 0;
  virtual void ShowBalloon(const QString& aTitle, const QString& aText, TBalloonIconType aType) = 0;
  // A picture of the program's resources by name; a null icon when there is none.
  virtual QIcon LoadIcon(const QString& aResName) = 0;
  virtual QIcon ApplicationIcon() = 0;
  virtual QPoint CursorPos() = 0;
  virtual void PopupMenu(QMenu* aMenu, const QPoint& aPoint) = 0;
  // Whether the desktop has a notification area to show the icon in.
  virtual bool Available() { return true; }

  // Set by the icon: called with the callback message and a mouse notification.
  std::function<void(int aMessage, int aMouseMessage)> Notify;
};

// Turns Qt's activation reasons into one mouse notification per press. For a double click
// Qt reports a trigger for the second press as well as the double click (before or after
// it, depending on the platform); that press is reported as the double click only:
//   Trigger, Trigger, DoubleClick   -> click, double click
//   Trigger, DoubleClick, Trigger   -> click, double click
//   Trigger, (pause), Trigger       -> click, click
// A second trigger within the double-click time is held that long, in case the double click
// follows it.
class TTrayActivationMapper {
 public:
  explicit TTrayActivationMapper(int aIntervalMs);

  void Activated(QSystemTrayIcon::ActivationReason aReason);

  // Gets WM_LBUTTONDOWN_TRAY, WM_LBUTTONDBLCLK_TRAY or WM_RBUTTONDOWN_TRAY.
  std::function<void(int aMouseMessage)> Report;

 private:
  void Send(int aMouseMessage);
  bool Recent(const QElapsedTimer& aSince) const;

  int FInterval;
  QElapsedTimer FSinceClick;
  QElapsedTimer FSinceDouble;
  QTimer FHeld;  // a second trigger waiting for its double click
};

// The real backend over QSystemTrayIcon; pictures come from ":/icons/<name>.png".
std::unique_ptr<ITrayBackend> MakeSystemTrayBackend();

class ETrayOwnerError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The program's icon in the notification area. A left press raises OnClick, a double click
// OnDblClick (after the OnClick of its first press), a right press OnBeforeShowPopup (which
// may move the point), pops the menu up at (x, y - Indent) and raises OnPopupEvent. The
// handlers and the menu are taken over at each Show. All events come with a null sender.
class TnTrayIcon : public QObject {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;
  using T_onBeforeShowPopupEvent = std::function<void(QObject* Sender, int& x, int& y)>;
  using T_OnPopupEvent = std::function<void(QObject* Sender, int x, int y)>;

  // aBackend null: the system's notification area.
  explicit TnTrayIcon(QObject* AOwner, std::unique_ptr<ITrayBackend> aBackend = nullptr);
  ~TnTrayIcon() override;

  void Show();
  void Hide();
  int LoadIconsFromRes(int aResCount, const QString& aResPrx);
  bool UpdateIcon(int aNum);
  void ShowBallonHint();

  bool Visible() const { return FVisible; }
  int IconIndex() const { return FIconIndex; }
  void SetIconIndex(int aValue) { UpdateIcon(aValue); }

  // Published settings.
  bool SeparateTrayWndFlag = false;
  QString IconResName;
  TBalloonIconType IconBalloonType = TBalloonIconType::None;
  int Indent = 0;
  QPointer<QMenu> PopUpMenu;
  QString Version = QStringLiteral("0.1");
  QString Hint;
  QString BalloonText;
  QString BalloonTitle;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  T_onBeforeShowPopupEvent OnBeforeShowPopup;
  T_OnPopupEvent OnPopupEvent;

  // The tip that went with the last Add (at most 127 characters) and the icon shown.
  QString Tip() const { return FTip; }
  QIcon CurrentIcon() const { return FShownIcon; }
  ITrayBackend& Backend() { return *FBackend; }

 private:
  void TrayWndProc(int aMessage, int aMouseMessage);

  std::unique_ptr<ITrayBackend> FBackend;
  bool FVisible = false;
  bool FFirstShow = true;
  bool nAllocateFlag = false;
  QIcon FCurrentIcon;
  QIcon FShownIcon;
  std::vector<QIcon> FIconsH;
  int FIconIndex = -1;
  QString FTip;
  QString nCurrentIconName = QStringLiteral("ghkjweth_tt");
  // Taken over from the settings at each Show.
  struct {
    QPointer<QMenu> menu;
    int indent = 0;
    TNotifyEvent onClick;
    TNotifyEvent onDblClick;
    T_onBeforeShowPopupEvent onBeforeShowPopup;
    T_OnPopupEvent onPopupEvent;
  } FShown;
};
