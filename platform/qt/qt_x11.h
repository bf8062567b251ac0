// What the Qt backend asks of an X11 window manager itself, where Qt has no
// interface for it. Without X11 (another Qt platform, or a build without
// xcb) these do nothing.
#pragma once

#include <QByteArray>
#include <QWidget>

namespace quelmar::platform::qt {

// The decorations and functions a dialog template asks for, in the Motif
// window manager hints that X11 window managers read.
struct WindowDecorations {
  bool minimizeBox = false;
  bool maximizeBox = false;
  bool sizingFrame = false;
};

// Sets the window's _MOTIF_WM_HINTS to exactly a caption with its system
// menu and close box, a border, moving, and what `decorations` adds (Qt
// would also offer resizing). The window must have its native window.
void askForDecorations(QWidget* window, const WindowDecorations& decorations);

// Whether a native event (eventType as a QAbstractNativeEventFilter gets it)
// tells that `window`'s X11 window was destroyed by someone else.
bool isDestructionOf(const QByteArray& eventType, void* message, const QWidget* window);

// A connection to the X11 display that DISPLAY names, tried before Qt
// starts (Qt aborts when it cannot open one) and held until Qt has its own:
// an X server whose last client leaves resets itself (a bare Xvfb does),
// and refuses connections while it does. opens() is true where the backend
// is built without xcb: Qt is then left to find its display.
class X11DisplayProbe {
 public:
  X11DisplayProbe();
  ~X11DisplayProbe();
  X11DisplayProbe(const X11DisplayProbe&) = delete;
  X11DisplayProbe& operator=(const X11DisplayProbe&) = delete;

  bool opens() const { return opens_; }

 private:
  void* connection_ = nullptr;  // the xcb connection, when built with xcb
  bool opens_ = true;
};

}  // namespace quelmar::platform::qt
