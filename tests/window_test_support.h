// Running the real main dialog under Qt in tests: a modal run driven from a
// zero-delay timer, with keys sent through the focus widget and a watchdog
// that ends any run that hangs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/qt/qt_backend_access.h"
#include "shell/transform_dlg.h"

namespace quelmar::testing_support {

// The main dialog, with its window and fields reachable from a test.
class DialogUnderTest : public CTransformDlg {
 public:
  QWidget* window() const { return platform::qt::widgetOf(m_hWnd); }
  platform::qt::TemplateDialog* templateDialog() const {
    return platform::qt::templateDialogOf(m_hWnd);
  }
  QWidget* control(int id) const { return templateDialog()->control(id); }
  std::string text(int id) const {
    // Grows the buffer until the whole text fits.
    for (int capacity = 256;; capacity *= 4) {
      std::string buffer(static_cast<std::size_t>(capacity), '\0');
      const int copied = GetDlgItemText(id, buffer.data(), capacity);
      if (copied < capacity - 1) return buffer.substr(0, static_cast<std::size_t>(copied));
    }
  }
  // The result field U at the moment OK ended the run.
  std::string uAtOk;

 protected:
  void OnOK() override {
    uAtOk = text(IDC_U);
    CTransformDlg::OnOK();
  }
};

// Sends a key to whatever has the focus, as the keyboard would.
inline void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

inline void typeText(const char* text) {
  QTest::keyClicks(QApplication::focusWidget(), text);
}

inline int focusedControlId() {
  QWidget* focus = QApplication::focusWidget();
  return focus != nullptr ? focus->property("quelmarControlId").toInt() : 0;
}

// Runs the dialog modally; script runs once the window is shown and active.
// Returns what DoModal returned, or -2 if the watchdog had to end the run.
inline INT_PTR runDialog(DialogUnderTest& dialog, const std::function<void()>& script) {
  bool watchdogFired = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    watchdogFired = true;
    if (dialog.templateDialog() != nullptr) dialog.templateDialog()->endModal(-2);
  });
  watchdog.start(15000);
  QTimer::singleShot(0, [&] {
    if (!QTest::qWaitForWindowActive(dialog.window())) ADD_FAILURE() << "window never active";
    script();
  });
  const INT_PTR result = dialog.DoModal();
  return watchdogFired ? -2 : result;
}

}  // namespace quelmar::testing_support
