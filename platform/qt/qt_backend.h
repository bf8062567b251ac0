// Internals of the Qt 6 Widgets backend: what the window layer's opaque
// handles are here, the dialog font and its base units, and the dialog
// window that a template becomes.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QSize>

#include <map>

#include "platform/dialog.h"
#include "platform/dialog_template.h"
#include "platform/window_types.h"

struct HWND__ {
  QWidget* widget = nullptr;  // the dialog's window
};

struct HICON__ {
  QIcon icon;
};

namespace quelmar::platform::qt {

// Dialog base units of a font, the Windows way: the average width of
// "A".."Z" "a".."z" rounded, and the font's height, in pixels.
QSize dialogBaseUnits(const QFont& font);

// A template's font: its face (through the substitutions that map Windows
// faces to metric-compatible ones, "MS Sans Serif" to DejaVu Sans Condensed)
// at its point size in whole pixels, as Windows sizes it at 96 dpi.
QFont dialogFont(const DialogTemplate& dialogTemplate);

// Registers the font substitutions; called once at start-up.
void installFontSubstitutions();

// The window a CDialog's template becomes. What happens to it is handed to
// the CDialog as dialog operations: a click is that button's command, Enter
// in a field is OK, Escape and the close box are Cancel, F1 is help.
class TemplateDialog final : public QDialog {
 public:
  TemplateDialog(CDialog& owner, const DialogTemplate& dialogTemplate, QWidget* parent);
  ~TemplateDialog() override;

  HWND handle() { return &handle_; }
  QWidget* control(int id) const;
  // The controls in template (creation) order.
  const std::vector<QWidget*>& controlsInOrder() const { return ordered_; }
  QSize baseUnits() const { return baseUnits_; }
  // The first control that takes the focus with Tab, or nullptr.
  QWidget* firstTabStop() const;

  // Ends the modal run (EndDialog).
  void endModal(int result);
  bool ended() const { return ended_; }

  // Centres the window's frame on the screen, now and once more when the
  // window manager has framed it (until then the frame's size is unknown).
  void centreOnScreen();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A window destroyed from outside (xdotool windowclose, a crashed window
  // manager) ends the dialog as Cancel, rather than leaving it running unseen.
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Arrow keys on a button: the dialog manager's group movement.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void labelFields();
  QWidget* createControl(const DialogControlTemplate& control);
  void command(int id);
  // Moves the focus from a button to the next (or previous) control of its
  // group that takes the focus; returns whether the focus was on a button.
  bool moveWithinGroup(bool forward);

  CDialog& owner_;
  const DialogTemplate& template_;
  HWND__ handle_;
  QSize baseUnits_;
  std::map<int, QWidget*> controls_;
  std::vector<QWidget*> ordered_;
  bool ended_ = false;
  bool centreWhenFramed_ = false;
};

}  // namespace quelmar::platform::qt
