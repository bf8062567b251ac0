#include "win_app.h"

#include "backend.h"

namespace {
CWinApp* theApp = nullptr;
}

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName != nullptr ? appName : "quelmar") {
  theApp = this;
}

CWinApp::~CWinApp() {
  if (theApp == this) theApp = nullptr;
}

BOOL CWinApp::InitInstance() {
  return TRUE;
}

BOOL CWinApp::Enable3dControls() {
  // Every supported system draws controls in 3-D itself.
  return TRUE;
}

HICON CWinApp::LoadIcon(UINT id) const {
  return ::LoadIcon(quelmar::platform::moduleHandle(), MAKEINTRESOURCE(id));
}

void CWinApp::OnHelp() {
  ++helpRequests_;
}

const MessageMap& CWinApp::classMessageMap() {
  static const MessageMap map(&CCmdTarget::classMessageMap(), {});
  return map;
}

CWinApp* AfxGetApp() {
  return theApp;
}

HINSTANCE AfxGetInstanceHandle() {
  return quelmar::platform::moduleHandle();
}
