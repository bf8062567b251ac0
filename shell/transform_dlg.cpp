#include "transform_dlg.h"

#include "about_text.h"
#include "dialog_fields.h"
#include "form/quantities.h"
#include "form/transform_command.h"
#include "platform/paint_dc.h"
#include "platform/win_app.h"
#include "resources/resource_ids.h"

CTransformDlg::CTransformDlg(CWnd* parent)
    : CDialog(IDD_TRANSFORM_DIALOG, parent), m_hIcon(AfxGetApp()->LoadIcon(IDI_QUELMAR)) {}

const MessageMap& CTransformDlg::classMessageMap() {
  static const MessageMap map(&CDialog::classMessageMap(),
                              {
                                  onSysCommand(&CTransformDlg::OnSysCommand),
                                  onPaint(&CTransformDlg::OnPaint),
                                  onQueryDragIcon(&CTransformDlg::OnQueryDragIcon),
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

void CTransformDlg::OnSysCommand(UINT, LPARAM) {
  Default();
}

void CTransformDlg::OnPaint() {
  if (!IsIconic()) {
    Default();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(&client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CTransformDlg::OnQueryDragIcon() {
  return m_hIcon;
}

void CTransformDlg::OnTransform() {
  DialogFields fields(*this);
  quelmar::runTransformCommand(fields);
}

void CTransformDlg::OnAbout() {
  SetDlgItemText(IDC_MESSAGE, kAboutText);
}
