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

// Whether the X11 display that DISPLAY names accepts a connection (tried
// before Qt starts, which aborts when it cannot open one). True where the
// backend is built without xcb: Qt is then left to find its display.
bool x11DisplayOpens();

}  // namespace quelmar::platform::qt
