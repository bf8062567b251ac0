// What each backend of the window layer provides, in dialog terms.
// Implemented once per backend (platform/qt, platform/win32, platform/web);
// the shared classes (CWnd, CDialog, CWinApp, and on Win32 CPaintDC) are
// written on top of it.
//
// Texts cross this interface as narrow strings, NUL-terminated, their line
// breaks CR LF (as a Windows edit control holds them). Their bytes are the
// ANSI code page's on Win32, Latin-1 in the Qt backend (the dialog's texts
// and every number fit in it), and UTF-8 in the browser backend (what the
// page's strings convert to). Every text the form writes is ASCII, so the
// results read alike everywhere.
//
// What a backend gives back to the dialog it runs, it gives through the
// dialog's own operations: CDialog::OnInitDialog once its controls exist,
// CWnd::RouteCommand for a command (a button click, Enter, Escape, the close
// box, F1), and on Windows every window message through CWnd::WindowProc.
// Window messages, painting and the minimized window are Win32's alone: the
// Qt and browser backends draw their own windows and implement only the
// operations above the Win32 section.
#pragma once

#include "window_types.h"

class CDialog;
class CWnd;

namespace quelmar::platform {

// Builds the window of dialog template dialog.templateId() (setting
// dialog.m_hWnd), has the dialog initialise itself, gives the focus to the
// first tab stop when OnInitDialog returns TRUE, centres the window on the
// screen when the template places it at 0,0, runs it modally until
// endModal, and destroys it. Returns the result given to endModal, or -1
// when there is no such template.
INT_PTR runModal(CDialog& dialog);
// Ends the modal run of a running dialog with result.
void endModal(CDialog& dialog, int result);

// Copies the text of control id into buffer: at most maxCount - 1 narrow
// characters and a NUL (maxCount >= 1). Returns the number copied; 0 for no
// such control.
int controlText(const CWnd& dialog, int id, char* buffer, int maxCount);
// Replaces the text of control id; line breaks are CR LF.
void setControlText(CWnd& dialog, int id, const char* text);

// The window's icon, as the shell's WM_SETICON asks for it: big (the task
// switcher's and, where the platform has one icon, every one) or small (the
// caption's). Win32 sends the real WM_SETICON and returns the icon it
// replaces; a backend that draws its own windows shows it and returns nullptr.
HICON setIcon(CWnd& window, bool big, HICON icon);
// The program's icon group resource id, or nullptr when there is none.
HICON loadIcon(UINT id);

#if defined(_WIN32)
// The system's own windows: their messages, minimized state and painting.

// Sends a message other than WM_SETICON to the window; returns its answer.
LRESULT sendMessage(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam);
// The platform's own processing of a message the window's map left alone.
LRESULT defaultProcessing(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam);

// Whether the window is minimized (shown as an icon).
bool isMinimized(const CWnd& window);
// The client area of the window, in pixels from its top left corner.
RECT clientRect(const CWnd& window);

// A paint context for the window while it handles WM_PAINT, and drawing a
// large icon into it.
HDC beginPaint(CWnd& window, void** paintState);
void endPaint(CWnd& window, void* paintState);
bool drawIcon(HDC dc, int x, int y, HICON icon);
#endif

}  // namespace quelmar::platform
