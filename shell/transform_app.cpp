#include "transform_app.h"

#include "transform_dlg.h"

const MessageMap& CTransformApp::classMessageMap() {
  static const MessageMap map(&CWinApp::classMessageMap(), {
                                                               onCommand(ID_HELP, &CWinApp::OnHelp),
                                                           });
  return map;
}

BOOL CTransformApp::InitInstance() {
#if defined(_WIN32)
  Enable3dControls();  // the one platform with a switch for it
#endif
  CTransformDlg dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();  // however the dialog ended, the program ends
  m_pMainWnd = nullptr;
  return FALSE;
}
