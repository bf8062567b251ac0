// The Win32 backend of the window layer (platform/backend.h): the system's
// own dialog manager builds the dialog from the template in the executable's
// resources and gives its native keyboard handling. The CDialog sees every
// real window message through a subclass of the dialog window, so its
// message map runs as written (WM_SYSCOMMAND, WM_PAINT, WM_QUERYDRAGICON,
// commands); what it leaves to the default processing goes to the dialog
// manager's window procedure.
//
// Needs: USER32, KERNEL32 (MinGW-w64 headers and import libraries).
#include <windows.h>

#include "platform/backend.h"
#include "platform/dialog.h"
#include "platform/win_app.h"

namespace quelmar::platform {
namespace {

// The property of a dialog window that holds its CDialog, and the one that
// holds the window procedure the subclass replaced.
constexpr const char* kOwnerProperty = "QuelmarOwner";
constexpr const char* kPreviousProcProperty = "QuelmarPreviousProc";

CDialog* ownerOf(HWND window) {
  return static_cast<CDialog*>(GetPropA(window, kOwnerProperty));
}

WNDPROC previousProcOf(HWND window) {
  return reinterpret_cast<WNDPROC>(GetPropA(window, kPreviousProcProperty));
}

// Whether the dialog template asks to be centred: it places the dialog at 0,0.
bool templateAsksForCentring(UINT templateId) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(templateId), MAKEINTRESOURCEA(5));
  if (found == nullptr) return false;
  const auto* words = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
  if (words == nullptr) return false;
  const bool extended = words[0] == 1 && words[1] == 0xFFFF;
  // DLGTEMPLATEEX: x, y after version, signature, help id, ex style, style, count.
  // DLGTEMPLATE: x, y after style, ex style, count.
  const auto* position = reinterpret_cast<const short*>(words + (extended ? 9 : 5));
  return position[0] == 0 && position[1] == 0;
}

void centreOnScreen(HWND window) {
  RECT frame;
  GetWindowRect(window, &frame);
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* owner = ownerOf(window);
  const WNDPROC previous = previousProcOf(window);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropA(window, kOwnerProperty);
    RemovePropA(window, kPreviousProcProperty);
    if (owner != nullptr) owner->m_hWnd = nullptr;
    return CallWindowProcA(previous, window, message, wParam, lParam);
  }
  if (owner == nullptr) return CallWindowProcA(previous, window, message, wParam, lParam);
  if (message == WM_HELP) {
    // F1: the platform's help command, routed to the application.
    return owner->WindowProc(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
  }
  return owner->WindowProc(message, wParam, lParam);
}

// The dialog procedure: takes the CDialog on WM_INITDIALOG and subclasses
// the window; after that every message reaches the CDialog through the
// subclass, and this procedure leaves all of them to the dialog manager.
INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_INITDIALOG || GetPropA(window, kOwnerProperty) != nullptr) return FALSE;
  auto* owner = reinterpret_cast<CDialog*>(lParam);
  owner->m_hWnd = window;
  SetPropA(window, kOwnerProperty, owner);
  SetPropA(window, kPreviousProcProperty,
           reinterpret_cast<HANDLE>(
               SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclassProc))));
  const LRESULT focusFirst = owner->WindowProc(WM_INITDIALOG, wParam, 0);
  if (templateAsksForCentring(owner->templateId())) centreOnScreen(window);
  return static_cast<INT_PTR>(focusFirst);
}

// F1 in a dialog: the dialog manager's message loop passes each message
// through the message filter hook first; F1 becomes the platform's help
// command for the dialog, whatever control has the focus (an edit control
// does not turn F1 into WM_HELP itself).
LRESULT CALLBACK helpKeyFilter(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == VK_F1 &&
      GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
    HWND dialog = GetAncestor(message->hwnd, GA_ROOT);
    if (CDialog* owner = dialog != nullptr ? ownerOf(dialog) : nullptr) {
      owner->WindowProc(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
      return TRUE;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

INT_PTR runModal(CDialog& dialog) {
  HWND parent = dialog.parent() != nullptr ? dialog.parent()->m_hWnd : nullptr;
  HHOOK helpHook = SetWindowsHookExA(WH_MSGFILTER, &helpKeyFilter, nullptr, GetCurrentThreadId());
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog.templateId()), parent,
                      &dialogProc, reinterpret_cast<LPARAM>(&dialog));
  if (helpHook != nullptr) UnhookWindowsHookEx(helpHook);
  return result;
}

void endModal(CDialog& dialog, int result) {
  EndDialog(dialog.m_hWnd, result);
}

int controlText(const CWnd& dialog, int id, char* buffer, int maxCount) {
  return static_cast<int>(GetDlgItemTextA(dialog.m_hWnd, id, buffer, maxCount));
}

void setControlText(CWnd& dialog, int id, const char* text) {
  SetDlgItemTextA(dialog.m_hWnd, id, text);
}

HICON setIcon(CWnd& window, bool big, HICON icon) {
  // The real message the dialog's OnInitDialog names.
  return reinterpret_cast<HICON>(SendMessageA(
      window.m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

LRESULT sendMessage(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(window.m_hWnd, message, wParam, lParam);
}

LRESULT defaultProcessing(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A dialog's default is the dialog manager's own window procedure, which
  // the subclass replaced; any other window's is DefWindowProc.
  const WNDPROC previous = previousProcOf(window.m_hWnd);
  if (previous == nullptr) return DefWindowProcA(window.m_hWnd, message, wParam, lParam);
  return CallWindowProcA(previous, window.m_hWnd, message, wParam, lParam);
}

bool isMinimized(const CWnd& window) {
  return IsIconic(window.m_hWnd) != FALSE;
}

RECT clientRect(const CWnd& window) {
  RECT rect{0, 0, 0, 0};
  GetClientRect(window.m_hWnd, &rect);
  return rect;
}

HICON loadIcon(UINT id) {
  return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

HDC beginPaint(CWnd& window, void** paintState) {
  auto* paint = new PAINTSTRUCT{};
  *paintState = paint;
  return BeginPaint(window.m_hWnd, paint);
}

void endPaint(CWnd& window, void* paintState) {
  auto* paint = static_cast<PAINTSTRUCT*>(paintState);
  if (paint == nullptr) return;
  EndPaint(window.m_hWnd, paint);
  delete paint;
}

bool drawIcon(HDC dc, int x, int y, HICON icon) {
  return DrawIcon(dc, x, y, icon) != FALSE;
}

}  // namespace quelmar::platform
