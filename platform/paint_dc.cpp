#include "paint_dc.h"

#include "backend.h"
#include "wnd.h"

CPaintDC::CPaintDC(CWnd* window) : window_(window->GetSafeHwnd()) {
  m_hDC = quelmar::platform::beginPaint(window_, &paintState_);
}

CPaintDC::~CPaintDC() {
  quelmar::platform::endPaint(window_, paintState_);
}
