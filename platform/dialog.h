// CDialog: a modal dialog built from a dialog template resource.
#pragma once

#include <string_view>

#include "wnd.h"

// Carries the direction of a data exchange between a dialog and its members.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
  CWnd* m_pDlgWnd;
};

class CDialog : public CWnd {
 public:
  // The dialog of template templateId; parent may be nullptr (no owner).
  CDialog(UINT templateId, CWnd* parent = nullptr) : templateId_(templateId), parent_(parent) {}

  // Creates the dialog from its template, centred on the screen when the
  // template places it at 0,0, runs it modally and returns the value passed
  // to EndDialog (IDOK, IDCANCEL), or -1 when it could not be created.
  virtual INT_PTR DoModal();
  // Ends the modal run with result.
  void EndDialog(int result);

  // Called once the controls exist; exchanges data to the controls. Return
  // TRUE to let the dialog put the focus on its first tab stop.
  virtual BOOL OnInitDialog();
  // The OK command: takes the controls' data, then ends the dialog with IDOK.
  virtual void OnOK();
  // The Cancel command (Cancel, Escape, close box): ends with IDCANCEL.
  virtual void OnCancel();
  // Moves data between controls and members; the base exchanges nothing.
  virtual void DoDataExchange(CDataExchange* exchange);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  UINT templateId() const { return templateId_; }
  // What a screen reader announces for control id; empty for none (a label
  // speaks for itself).
  virtual std::string_view controlAccessibleName(int id) const;
  CWnd* parent() const { return parent_; }

  const MessageMap& GetMessageMap() const override { return classMessageMap(); }
  static const MessageMap& classMessageMap();

 private:
  UINT templateId_;
  CWnd* parent_;
};
