// The Qt backend built without xcb: nothing to ask of an X11 window manager.
#include "qt_x11.h"

namespace quelmar::platform::qt {

void askForDecorations(QWidget*, const WindowDecorations&) {}

bool isDestructionOf(const QByteArray&, void*, const QWidget*) {
  return false;
}

X11DisplayProbe::X11DisplayProbe() = default;
X11DisplayProbe::~X11DisplayProbe() = default;

}  // namespace quelmar::platform::qt
