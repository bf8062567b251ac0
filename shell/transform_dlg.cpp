/*
 * Routes the dialog's button clicks through a message map: one click runs the shared Transform
 * command on the fields, the other puts fixed text into the message area.
 */
#include "transform_dlg.h"

#include "about_text.h"
#include "dialog_fields.h"
#include "form/quantities.h"
#include "form/transform_command.h"
#include "platform/win_app.h"
#include "resources/resource_ids.h"

// The application object must already exist, because the icon is loaded through it here, before
// OnInitDialog sends it to the window.
CTransformDlg::CTransformDlg(CWnd* parent)
    : CDialog(IDD_TRANSFORM_DIALOG, parent), m_hIcon(AfxGetApp()->LoadIcon(IDI_QUELMAR)) {}

const MessageMap& CTransformDlg::classMessageMap() {
  // Built once, on the first call; the system-message entries need the same _WIN32 guard as their
  // handlers' declarations.
  static const MessageMap map(&CDialog::classMessageMap(), {
#if defined(_WIN32)
    onSysCommand(&CTransformDlg::OnSysCommand), onPaint(&CTransformDlg::OnPaint),
        onQueryDragIcon(&CTransformDlg::OnQueryDragIcon),
#endif
        onButtonClicked(IDC_TRANSFORM, &CTransformDlg::OnTransform),
        onButtonClicked(IDC_ABOUT, &CTransformDlg::OnAbout),
  });
  return map;
}

std::string_view CTransformDlg::controlAccessibleName(int id) const {
  return quelmar::fieldAccessibleName(id);
}

void CTransformDlg::DoDataExchange(CDataExchange* exchange) {
  CDialog::DoDataExchange(exchange);
}

BOOL CTransformDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  return TRUE;
}

void CTransformDlg::OnTransform() {
  DialogFields fields(*this);
  quelmar::runTransformCommand(fields);
}

void CTransformDlg::OnAbout() {
  SetDlgItemText(IDC_MESSAGE, kAboutText);
}
