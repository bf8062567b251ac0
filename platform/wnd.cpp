#include "wnd.h"

#include <string>

#include "backend.h"
#include "win_app.h"

namespace backend = quelmar::platform;

int CWnd::GetDlgItemText(int id, LPSTR buffer, int maxCount) const {
  if (buffer == nullptr || maxCount <= 0) return 0;
  buffer[0] = '\0';
  return backend::controlText(*this, id, buffer, maxCount);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  // Grows the buffer until the whole text fits.
  for (int capacity = 256;; capacity *= 4) {
    std::string buffer(static_cast<std::size_t>(capacity), '\0');
    const int copied = GetDlgItemText(id, buffer.data(), capacity);
    if (copied < capacity - 1) {
      text = buffer.c_str();
      return copied;
    }
  }
}

void CWnd::SetDlgItemText(int id, LPCSTR text) {
  backend::setControlText(*this, id, text != nullptr ? text : "");
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The icon goes through the backend's own interface; every other message
  // as a message.
  if (message == WM_SETICON) {
    return reinterpret_cast<LRESULT>(
        backend::setIcon(*this, wParam == ICON_BIG, reinterpret_cast<HICON>(lParam)));
  }
  return backend::sendMessage(*this, message, wParam, lParam);
}

BOOL CWnd::IsIconic() const {
  return backend::isMinimized(*this) ? TRUE : FALSE;
}

void CWnd::GetClientRect(RECT* rect) const {
  if (rect != nullptr) *rect = backend::clientRect(*this);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const CurrentMessage outer = current_;
  current_ = {message, wParam, lParam};
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) result = DefWindowProc(message, wParam, lParam);
  } else if (const MessageMapEntry* entry = GetMessageMap().find(message, 0, 0)) {
    result = entry->invoke(*this, wParam, lParam);
  } else {
    result = DefWindowProc(message, wParam, lParam);
  }
  current_ = outer;
  return result;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  return RouteCommand(LOWORD(wParam), HIWORD(wParam));
}

BOOL CWnd::RouteCommand(UINT id, UINT notifyCode) {
  if (OnCmdMsg(id, notifyCode)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(id, notifyCode);
}

LRESULT CWnd::Default() {
  return DefWindowProc(current_.message, current_.wParam, current_.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return backend::defaultProcessing(*this, message, wParam, lParam);
}
