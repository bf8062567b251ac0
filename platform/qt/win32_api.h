// The subset of the Win32 API's types, constants and USER32 calls that
// Quelmar's window layer and shell use, for backends other than Win32.
//
// Spellings and values are Windows' own, so the shell reads the same on
// every backend; the Win32 backend's version of this header is <windows.h>.
// The handle types are opaque here; each backend defines what they point to.
#pragma once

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

struct HWND__;
typedef HWND__* HWND;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HDC__;
typedef HDC__* HDC;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

#define TRUE 1
#define FALSE 0

#define MAKEINTRESOURCE(i) ((LPSTR)((std::uintptr_t)((WORD)(i))))
#define LOWORD(l) ((WORD)(((std::uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((std::uintptr_t)(l)) >> 16) & 0xffff))
#define MAKEWPARAM(l, h) ((WPARAM)(((WORD)(l)) | (((std::uintptr_t)((WORD)(h))) << 16)))

#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112

#define ICON_SMALL 0
#define ICON_BIG 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SC_CLOSE 0xF060
#define BN_CLICKED 0
#define IDOK 1
#define IDCANCEL 2

// USER32 calls.
BOOL IsIconic(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);
int GetSystemMetrics(int index);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
HICON LoadIcon(HINSTANCE module, LPCSTR name);
