// The main dialog's window messages on Win32, whose windows the system
// minimizes and paints: the icon drawn in the minimized window, the one shown
// while it is dragged, and the system menu's commands.
#include "platform/paint_dc.h"
#include "transform_dlg.h"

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
