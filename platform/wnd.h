// CWnd: a window of the window layer, addressed through its handle.
#pragma once

#include "cmd_target.h"
#include "window_types.h"

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override = default;

  HWND GetSafeHwnd() const { return m_hWnd; }

  // Copies the text of child control id into buffer: at most maxCount - 1
  // characters and a NUL. Returns the number copied; 0 for no such control.
  int GetDlgItemText(int id, LPSTR buffer, int maxCount) const;
  // Replaces the text of child control id.
  void SetDlgItemText(int id, LPCSTR text);

  // Sends a message to this window and returns its result. WM_SETICON sets
  // the window's icon on every backend; other messages reach a window only
  // on Win32 (a backend that draws its own windows answers them 0).
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // A command of this window (a control's notification, a key, the
  // platform's help command): this window's map, then the application's.
  // Returns whether a handler ran.
  BOOL RouteCommand(UINT id, UINT notifyCode = BN_CLICKED);

#if defined(_WIN32)
  // The window messages of the system's own windows.
  BOOL IsIconic() const;
  void GetClientRect(RECT* rect) const;

  // Dispatches one window message: WM_COMMAND to OnCommand, others through
  // the message map, and what no map handles to the default processing.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // A WM_COMMAND message: its id and notify code to RouteCommand.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // Default processing of the message being dispatched.
  LRESULT Default();
#endif

  HWND m_hWnd = nullptr;

#if defined(_WIN32)
 protected:
  // The system's default processing for a message this window did not handle.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  struct CurrentMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
  };
  CurrentMessage current_;
#endif
};
