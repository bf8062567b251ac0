// The handle and message types of the window layer, with the names and
// values the shell's message handlers are written in.
//
// On Windows they are the system's own (<windows.h>). Elsewhere this header
// defines the few the layer uses: opaque handles whose meaning each backend
// gives, the integer types of a message's parameters, and the messages and
// constants of the commands and the icon. Painting, the system menu and the
// minimized window's icon are Win32's alone: a backend that draws its own
// windows delivers no window messages, so their names exist only there.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned short WORD;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef std::intptr_t INT_PTR;

struct HWND__;  // a window: its meaning is the backend's
typedef HWND__* HWND;
struct HICON__;  // a loaded icon
typedef HICON__* HICON;

#define TRUE 1
#define FALSE 0

#define MAKEWPARAM(l, h) ((WPARAM)(((WORD)(l)) | (((std::uintptr_t)((WORD)(h))) << 16)))

// The messages the shell names on every backend: its commands, and its icon.
#define WM_SETICON 0x0080
#define WM_COMMAND 0x0111

#define BN_CLICKED 0
#define ICON_SMALL 0
#define ICON_BIG 1
#define IDOK 1
#define IDCANCEL 2
#endif
