// CTransformDlg: Quelmar's one window, the modal dialog of template
// IDD_TRANSFORM_DIALOG with the input, result and message fields.
#pragma once

#include "platform/dialog.h"

class CTransformDlg : public CDialog {
 public:
  // The dialog; parent nullptr for none. Loads the program's icon.
  explicit CTransformDlg(CWnd* parent = nullptr);

  // The star's fields are announced by the names of their quantities.
  std::string_view controlAccessibleName(int id) const override;

  const MessageMap& GetMessageMap() const override { return classMessageMap(); }
  static const MessageMap& classMessageMap();

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  // Sets the big, then the small window icon; focus goes to the u' field.
  BOOL OnInitDialog() override;

#if defined(_WIN32)
  // The window messages of the system's own window.
  void OnSysCommand(UINT id, LPARAM lParam);
  // Minimized: draws the icon centred in the client area.
  void OnPaint();
  // The icon shown while the minimized window is dragged.
  HCURSOR OnQueryDragIcon();
#endif
  // Transform (IDC_TRANSFORM): runs the Transform command on the fields.
  void OnTransform();
  // About (IDC_ABOUT): shows kAboutText in the message area.
  void OnAbout();

  HICON m_hIcon;
};
