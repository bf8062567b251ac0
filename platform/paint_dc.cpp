/*
 * Ties the backend's begin and end of painting to this object's lifetime, with the same
 * paintState_ reaching both calls.
 */
#include "paint_dc.h"

#include "backend.h"
#include "wnd.h"

CPaintDC::CPaintDC(CWnd* window) : window_(window) {
  m_hDC = quelmar::platform::beginPaint(*window_, &paintState_);
}

CPaintDC::~CPaintDC() {
  quelmar::platform::endPaint(*window_, paintState_);
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
  return quelmar::platform::drawIcon(m_hDC, x, y, icon) ? TRUE : FALSE;
}
