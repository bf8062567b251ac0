// CPaintDC: the paint context of a window while it handles WM_PAINT (Win32,
// whose windows the system paints).
#pragma once

#include "window_types.h"

class CWnd;

class CPaintDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }  // NOLINT: a DC is passed where an HDC is wanted
  // Draws a large (SM_CXICON x SM_CYICON) icon with its top left at x, y.
  BOOL DrawIcon(int x, int y, HICON icon);

  HDC m_hDC = nullptr;

 private:
  CWnd* window_;
  void* paintState_ = nullptr;  // the backend's paint bookkeeping
};
