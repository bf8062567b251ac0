// What each backend of the window layer provides to the shared classes.
// Implemented once per backend (platform/qt, platform/win32).
#pragma once

#include "win32_api.h"

class CDialog;
class CWnd;

namespace quelmar::platform {

// Creates dialog's window from its template (setting dialog.m_hWnd), sends
// it WM_INITDIALOG, runs it modally and destroys it; returns the result given
// to endModalDialog, or -1 when the template is missing.
INT_PTR runModalDialog(CDialog& dialog);
void endModalDialog(HWND dialog, int result);

int getControlText(HWND dialog, int id, char* buffer, int maxCount);
void setControlText(HWND dialog, int id, const char* text);

// Default processing of a message sent to a window, or to a dialog.
LRESULT defaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT defaultDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Delivers a message to the window and returns its result.
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

HINSTANCE moduleHandle();

// Opening a paint context for a window, and closing it.
HDC beginPaint(HWND window, void** paintState);
void endPaint(HWND window, void* paintState);

}  // namespace quelmar::platform
