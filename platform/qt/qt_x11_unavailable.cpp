// The Qt backend built without xcb: nothing to ask of an X11 window manager.
#include "qt_x11.h"

namespace quelmar::platform::qt {

void askForDecorations(QWidget*, const WindowDecorations&) {}

bool isDestructionOf(const QByteArray&, void*, const QWidget*) {
  return false;
}

bool x11DisplayOpens() {
  return true;
}

}  // namespace quelmar::platform::qt
