// The part of the window layer that a backend drawing its own windows (Qt,
// the browser) shares: such a backend delivers no window messages to a
// dialog, so the platform's default processing of one and paint contexts
// never come into play there.
#include "backend.h"

namespace quelmar::platform {

LRESULT sendMessage(CWnd&, UINT, WPARAM, LPARAM) {
  return 0;
}

LRESULT defaultProcessing(CWnd&, UINT, WPARAM, LPARAM) {
  return 0;
}

HDC beginPaint(CWnd&, void** paintState) {
  *paintState = nullptr;
  return nullptr;
}

void endPaint(CWnd&, void*) {}

bool drawIcon(HDC, int, int, HICON) {
  return false;
}

}  // namespace quelmar::platform

int GetSystemMetrics(int index) {
  // The standard large icon is 32 x 32 pixels.
  return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}
