/*
 * Answers whether translucent windows get blended by asking the X server whether the selection
 * _NET_WM_CM_S<screen> has an owner. Off X11, without the XCB build, or when any request fails,
 * the answer is yes. The real compositor is a function-local singleton: its first Composited call
 * asks once and starts a timer that asks again every kRecheckMs and signals the notifier only when
 * the answer flips. SetCompositor swaps in another implementation and always signals.
 */
#include "platform/TCompositor.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTimer>

#if defined(MT_HAVE_XCB) && QT_CONFIG(xcb)
#define MT_COMPOSITOR_XCB 1
#include <xcb/xcb.h>
#endif

namespace {

constexpr int kRecheckMs = 3000;

class TRealCompositor final : public TCompositor {
 public:
  // Later calls return the cached answer; only the timer refreshes it.
  bool Composited() override {
    if (!FChecked) {
      FChecked = true;
      FComposited = Ask();
      StartWatching();
    }
    return FComposited;
  }

 private:
  void StartWatching() {
    // Off X11 the answer never changes, so no timer; FTimer makes repeated calls start at most
    // one.
    if (!IsX11() || FTimer) return;
    FTimer = new QTimer(qApp);
    QObject::connect(FTimer, &QTimer::timeout, [this] {
      const bool now = Ask();
      if (now == FComposited) return;
      FComposited = now;
      emit TCompositionNotifier::Instance().Changed();
    });
    FTimer->start(kRecheckMs);
  }

  static bool IsX11() { return qApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

  bool Ask() {
    if (!IsX11()) return true;
#ifdef MT_COMPOSITOR_XCB
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return true;
    // The atom is interned once and cached; the screen number it is built from is read from
    // DISPLAY only then.
    if (FAtom == XCB_ATOM_NONE) {
      const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(ScreenNumber());
      xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
      // A failed reply counts as composited, the same default as off X11.
      if (!atom) return true;
      FAtom = atom->atom;
      free(atom);
    }
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, FAtom), nullptr);
    if (!owner) return true;
    const bool composited = owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return composited;
#else
    return true;
#endif
  }

  // The screen of the display name (":0.1" -> 1), 0 when it names none.
  static int ScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    const int dot = display.lastIndexOf('.');
    // ":0" has no dot after the colon and "host.a:0" has its dot before it, so both give screen 0;
    // ":0.1" gives 1.
    if (colon < 0 || dot < colon) return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
  }

  bool FChecked = false;
  bool FComposited = true;
  QTimer* FTimer = nullptr;
#ifdef MT_COMPOSITOR_XCB
  xcb_atom_t FAtom = XCB_ATOM_NONE;
#endif
};

TCompositor* gInstalled = nullptr;

TRealCompositor& Real() {
  static TRealCompositor real;
  return real;
}

}  // namespace

TCompositor& Compositor() {
  // With nothing installed, or after SetCompositor(nullptr), the real singleton answers.
  return gInstalled ? *gInstalled : static_cast<TCompositor&>(Real());
}

void SetCompositor(TCompositor* aCompositor) {
  gInstalled = aCompositor;
  emit TCompositionNotifier::Instance().Changed();
}

TCompositionNotifier& TCompositionNotifier::Instance() {
  static TCompositionNotifier notifier;
  return notifier;
}
