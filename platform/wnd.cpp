/*
 * Passes a window's text and message calls to the backend after guarding their arguments, and
 * offers commands to the window first, then the application.
 */
#include "wnd.h"

#include "backend.h"
#include "win_app.h"

namespace backend = quelmar::platform;

int CWnd::GetDlgItemText(int id, LPSTR buffer, int maxCount) const {
  if (buffer == nullptr || maxCount <= 0) return 0;
  // Leaves an empty string for the caller even if the backend writes nothing.
  buffer[0] = '\0';
  return backend::controlText(*this, id, buffer, maxCount);
}

void CWnd::SetDlgItemText(int id, LPCSTR text) {
  backend::setControlText(*this, id, text != nullptr ? text : "");
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The icon goes through the backend's own interface; every other message
  // as a message, where windows have them.
  if (message == WM_SETICON) {
    return reinterpret_cast<LRESULT>(
        backend::setIcon(*this, wParam == ICON_BIG, reinterpret_cast<HICON>(lParam)));
  }
#if defined(_WIN32)
  return backend::sendMessage(*this, message, wParam, lParam);
#else
  return 0;
#endif
}

BOOL CWnd::RouteCommand(UINT id, UINT notifyCode) {
  // TRUE ends the search here, so the application is not offered a command this window took.
  if (OnCmdMsg(id, notifyCode)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(id, notifyCode);
}
