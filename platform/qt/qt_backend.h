// Internals of the Qt 6 Widgets backend: what the window layer's opaque
// handles are here, and the dialog window that a template becomes.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QSize>

#include <map>
#include <memory>

#include "platform/dialog.h"
#include "platform/dialog_template.h"
#include "win32_api.h"

class QPainter;
class QPaintEvent;

struct HWND__ {
  QWidget* widget = nullptr;  // the dialog, or one of its controls
  CWnd* owner = nullptr;      // the dialog's CWnd; nullptr for a control
  int controlId = 0;
};

struct HICON__ {
  QIcon icon;
};

struct HDC__ {
  QPainter* painter = nullptr;
};

namespace quelmar::platform::qt {

// Windows' MulDiv: a * b / c rounded half away from zero.
int mulDiv(int a, int b, int c);

// Dialog base units of a font, the Windows way: the average width of
// "A".."Z" "a".."z" rounded, and the font's height, in pixels.
QSize dialogBaseUnits(const QFont& font);

// A template's font: its face (through the substitutions that map Windows
// faces to metric-compatible ones, "MS Sans Serif" to DejaVu Sans Condensed)
// at its point size in whole pixels, as Windows sizes it at 96 dpi.
QFont dialogFont(const DialogTemplate& dialogTemplate);

// Registers the font substitutions; called once at start-up.
void installFontSubstitutions();

// The window a CDialog's template becomes.
class TemplateDialog final : public QDialog {
 public:
  TemplateDialog(CDialog& owner, const DialogTemplate& dialogTemplate, QWidget* parent);
  ~TemplateDialog() override;

  HWND handle() { return &handle_; }
  HWND controlHandle(int id);
  QWidget* control(int id) const;
  QSize baseUnits() const { return baseUnits_; }

  // The paint event being handled, for the default processing of WM_PAINT.
  QPaintEvent* currentPaintEvent() const { return paintEvent_; }
  void defaultPaint();

  // Ends the modal run (EndDialog).
  void endModal(int result);
  bool ended() const { return ended_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Arrow keys on a button: the dialog manager's group movement.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void createControls();
  QWidget* createControl(const DialogControlTemplate& control);
  void sendCommand(int id);
  // Moves the focus from a button to the next (or previous) control of its
  // group that takes the focus; returns whether the focus was on a button.
  bool moveWithinGroup(bool forward);

  CDialog& owner_;
  const DialogTemplate& template_;
  HWND__ handle_;
  QSize baseUnits_;
  std::map<int, std::unique_ptr<HWND__>> controlHandles_;
  std::map<int, QWidget*> controls_;
  QPaintEvent* paintEvent_ = nullptr;
  bool ended_ = false;
};

}  // namespace quelmar::platform::qt
