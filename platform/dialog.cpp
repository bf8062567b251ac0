/*
 * Runs a dialog through the backend: DoModal returns only when the modal run is over, normally
 * with the result OnOK or OnCancel passed to EndDialog.
 */
#include "dialog.h"

#include "backend.h"

namespace backend = quelmar::platform;

INT_PTR CDialog::DoModal() {
  const INT_PTR result = backend::runModal(*this);
  // runModal has destroyed the window by now, so the handle must not outlive it.
  m_hWnd = nullptr;
  return result;
}

void CDialog::EndDialog(int result) {
  backend::endModal(*this, result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

std::string_view CDialog::controlAccessibleName(int) const {
  return {};
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  // The exchange lives on the stack for this call only; an override of DoDataExchange must not
  // keep the pointer.
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

const MessageMap& CDialog::classMessageMap() {
  // (Win32 delivers WM_INITDIALOG; the other backends call OnInitDialog.)
  static const MessageMap map(&CWnd::classMessageMap(), {
#if defined(_WIN32)
    onInitDialog(&CDialog::OnInitDialog),
#endif
        onCommand(IDOK, &CDialog::OnOK), onCommand(IDCANCEL, &CDialog::OnCancel),
  });
  return map;
}
