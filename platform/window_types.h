// The handle and message types of the window layer, with the names and
// values the shell's message handlers are written in.
//
// On Windows they are the system's own (<windows.h>). Elsewhere this header
// defines the few the layer uses: opaque handles whose meaning each backend
// gives, the integer types of a message's parameters, and the messages and
// constants that the dialog's message map and handlers name.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef int LONG;  // 32 bits, as on Windows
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
typedef HICON HCURSOR;
struct HDC__;  // a paint context
typedef HDC__* HDC;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

#define TRUE 1
#define FALSE 0

#define LOWORD(l) ((WORD)(((std::uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((std::uintptr_t)(l)) >> 16) & 0xffff))
#define MAKEWPARAM(l, h) ((WPARAM)(((WORD)(l)) | (((std::uintptr_t)((WORD)(h))) << 16)))

// Messages that message maps name.
#define WM_PAINT 0x000F
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112

#define BN_CLICKED 0
#define ICON_SMALL 0
#define ICON_BIG 1
#define SM_CXICON 11
#define SM_CYICON 12
#define IDOK 1
#define IDCANCEL 2

// The system's size of a large icon (SM_CXICON, SM_CYICON), in pixels.
int GetSystemMetrics(int index);
#endif
