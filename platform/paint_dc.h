// CPaintDC: the paint context of a window while it handles WM_PAINT.
#pragma once

#include "win32_api.h"

class CWnd;

class CPaintDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }  // NOLINT: a DC is passed where an HDC is wanted

  HDC m_hDC = nullptr;

 private:
  HWND window_;
  void* paintState_ = nullptr;  // the backend's paint bookkeeping
};
