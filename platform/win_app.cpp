#include "win_app.h"

#include "backend.h"

namespace {
CWinApp* theApp = nullptr;
}

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) {
  theApp = this;
}

CWinApp::~CWinApp() {
  if (theApp == this) theApp = nullptr;
}

BOOL CWinApp::InitInstance() {
  return TRUE;
}

#if defined(_WIN32)
BOOL CWinApp::Enable3dControls() {
  // Every supported Windows draws controls in 3-D itself.
  return TRUE;
}
#endif

HICON CWinApp::LoadIcon(UINT id) const {
  return quelmar::platform::loadIcon(id);
}

void CWinApp::OnHelp() {}

const MessageMap& CWinApp::classMessageMap() {
  static const MessageMap map(&CCmdTarget::classMessageMap(), {});
  return map;
}

CWinApp* AfxGetApp() {
  return theApp;
}

namespace quelmar::platform {

int runApplication(LPCSTR programName) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  if (app->m_pszAppName == nullptr) app->m_pszAppName = programName;
  // InitInstance returning FALSE means start-up is over and no message loop
  // follows; either way the program ends through ExitInstance.
  app->InitInstance();
  return app->ExitInstance();
}

}  // namespace quelmar::platform
