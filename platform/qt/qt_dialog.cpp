// The Qt backend's dialog manager: builds a window from a dialog template
// (dialog units through the font's base units, style bits to widget
// behaviour), gives Windows' keyboard handling of a dialog with no default
// push button, and routes commands and messages to the CDialog.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QString>

#include "platform/backend.h"
#include "platform/win_app.h"
#include "qt_backend.h"
#include "resources/resource_ids.h"

namespace quelmar::platform::qt {
namespace {

// Windows shows read-only edit fields on the dialog's face colour.
void showAsReadOnly(QWidget* field) {
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  field->setPalette(palette);
}

QWidget* createEdit(const DialogControlTemplate& control, QWidget* parent) {
  const bool readOnly = (control.style & kEditReadOnly) != 0;
  const bool border = (control.style & kStyleBorder) != 0;
  if ((control.style & kEditMultiLine) != 0) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setReadOnly(readOnly);
    if (readOnly) {
      edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setVerticalScrollBarPolicy((control.style & kStyleVScroll) != 0 ? Qt::ScrollBarAlwaysOn
                                                                          : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setFrameShape(border ? QFrame::StyledPanel : QFrame::NoFrame);
    if (readOnly) showAsReadOnly(edit);
    return edit;
  }
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(readOnly);
  edit->setFrame(border);
  if (readOnly) showAsReadOnly(edit);
  return edit;
}

}  // namespace

TemplateDialog::TemplateDialog(CDialog& owner, const DialogTemplate& dialogTemplate,
                               QWidget* parent)
    : QDialog(parent), owner_(owner), template_(dialogTemplate) {
  handle_.widget = this;
  handle_.owner = &owner;

  // An application window has its own taskbar entry: a top-level window.
  // No minimize or maximize box and no help button; the frame is fixed
  // unless the template asks for a thick (sizing) frame.
  Qt::WindowFlags flags = (template_.exStyle & kExStyleAppWindow) != 0 ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
  if ((template_.style & kStyleMinimizeBox) != 0) flags |= Qt::WindowMinimizeButtonHint;
  if ((template_.style & kStyleMaximizeBox) != 0) flags |= Qt::WindowMaximizeButtonHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromLatin1(template_.caption));
  setModal(true);

  setFont(dialogFont(template_));
  baseUnits_ = dialogBaseUnits(font());
  const QSize client(mulDiv(template_.cx, baseUnits_.width(), 4),
                     mulDiv(template_.cy, baseUnits_.height(), 8));
  if ((template_.style & kStyleThickFrame) != 0) {
    resize(client);
  } else {
    setFixedSize(client);
  }
  createControls();
}

TemplateDialog::~TemplateDialog() = default;

void TemplateDialog::createControls() {
  QWidget* previousTabStop = nullptr;
  for (std::size_t k = 0; k < template_.controlCount; ++k) {
    const DialogControlTemplate& control = template_.controls[k];
    QWidget* widget = createControl(control);
    widget->setGeometry(
        mulDiv(control.x, baseUnits_.width(), 4), mulDiv(control.y, baseUnits_.height(), 8),
        mulDiv(control.cx, baseUnits_.width(), 4), mulDiv(control.cy, baseUnits_.height(), 8));
    widget->setProperty("quelmarControlId", control.id);
    widget->setProperty("quelmarStyle", static_cast<qulonglong>(control.style));
    if (const std::string_view name = owner_.controlAccessibleName(control.id); !name.empty()) {
      widget->setAccessibleName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    }
    if (control.controlClass != ControlClass::Static) {
      const bool tabStop = (control.style & kStyleTabStop) != 0;
      widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
      if (tabStop) {
        if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
        previousTabStop = widget;
      }
    }
    if (control.id != IDC_STATIC) controls_[control.id] = widget;
  }
}

QWidget* TemplateDialog::createControl(const DialogControlTemplate& control) {
  const QString text = QString::fromLatin1(control.text);
  switch (control.controlClass) {
    case ControlClass::Edit:
      return createEdit(control, this);
    case ControlClass::Button: {
      auto* button = new QPushButton(text, this);
      // Windows presses a button on Enter only when it has the focus (or is
      // the default push button); Qt's auto-default would take every Enter.
      button->setAutoDefault(false);
      button->setDefault((control.style & kButtonDefPushButton) != 0);
      button->installEventFilter(this);  // arrows move within the group, not Qt's way
      const int id = control.id;
      connect(button, &QPushButton::clicked, this, [this, id] { sendCommand(id); });
      return button;
    }
    case ControlClass::Static: {
      auto* label = new QLabel(text, this);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
  }
  return nullptr;
}

HWND TemplateDialog::controlHandle(int id) {
  QWidget* widget = control(id);
  if (widget == nullptr) return nullptr;
  std::unique_ptr<HWND__>& slot = controlHandles_[id];
  if (!slot) slot = std::make_unique<HWND__>(HWND__{widget, nullptr, id});
  return slot.get();
}

QWidget* TemplateDialog::control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void TemplateDialog::sendCommand(int id) {
  sendMessage(&handle_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
              reinterpret_cast<LPARAM>(controlHandle(id)));
}

void TemplateDialog::endModal(int result) {
  ended_ = true;
  done(result);
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
  // Keys the focused control did not take, handled as Windows' dialog
  // manager does for a dialog without a default push button.
  switch (event->key()) {
    case Qt::Key_Escape:
      sendCommand(IDCANCEL);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
        button->click();
      } else {
        sendCommand(IDOK);
      }
      return;
    case Qt::Key_F1:
      sendMessage(&handle_, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

bool TemplateDialog::moveWithinGroup(bool forward) {
  QWidget* focus = QApplication::focusWidget();
  if (qobject_cast<QAbstractButton*>(focus) == nullptr) return false;
  const QList<QWidget*> order = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  const auto count = static_cast<int>(template_.controlCount);
  const int at = static_cast<int>(order.indexOf(focus));
  if (at < 0 || order.size() != count) return false;
  const auto startsGroup = [&](int k) {
    return k == 0 || (template_.controls[k].style & kStyleGroup) != 0;
  };
  int first = at;
  while (!startsGroup(first)) --first;
  int last = at;
  while (last + 1 < count && !startsGroup(last + 1)) ++last;
  const int size = last - first + 1;
  for (int step = 1; step < size; ++step) {
    const int offset = forward ? step : size - step;
    QWidget* candidate = order[first + (at - first + offset) % size];
    if (candidate->focusPolicy() != Qt::NoFocus && candidate->isEnabled()) {
      candidate->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

bool TemplateDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Left:
      case Qt::Key_Up:
        return moveWithinGroup(false);
      case Qt::Key_Right:
      case Qt::Key_Down:
        return moveWithinGroup(true);
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TemplateDialog::closeEvent(QCloseEvent* event) {
  // The close box: the system's close command, which the default
  // processing turns into WM_CLOSE and then the Cancel command.
  event->ignore();
  if (!ended_) sendMessage(&handle_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void TemplateDialog::paintEvent(QPaintEvent* event) {
  QPaintEvent* outer = paintEvent_;
  paintEvent_ = event;
  sendMessage(&handle_, WM_PAINT, 0, 0);
  paintEvent_ = outer;
}

void TemplateDialog::defaultPaint() {
  if (paintEvent_ != nullptr) QDialog::paintEvent(paintEvent_);
}

}  // namespace quelmar::platform::qt

namespace quelmar::platform {

using qt::TemplateDialog;

namespace {
TemplateDialog* dialogOf(HWND window) {
  return window != nullptr ? dynamic_cast<TemplateDialog*>(window->widget) : nullptr;
}
}  // namespace

INT_PTR runModalDialog(CDialog& dialog) {
  const DialogTemplate* dialogTemplate = findDialogTemplate(static_cast<int>(dialog.templateId()));
  if (dialogTemplate == nullptr) return -1;
  QWidget* parent = dialog.parent() != nullptr && dialog.parent()->m_hWnd != nullptr
                        ? dialog.parent()->m_hWnd->widget
                        : nullptr;
  TemplateDialog window(dialog, *dialogTemplate, parent);
  dialog.m_hWnd = window.handle();

  HWND firstTabStop = nullptr;
  for (std::size_t k = 0; k < dialogTemplate->controlCount && firstTabStop == nullptr; ++k) {
    const DialogControlTemplate& control = dialogTemplate->controls[k];
    if ((control.style & kStyleTabStop) != 0) firstTabStop = window.controlHandle(control.id);
  }
  const LRESULT focusFirst =
      sendMessage(window.handle(), WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), 0);
  if (focusFirst != 0 && firstTabStop != nullptr) {
    firstTabStop->widget->setFocus(Qt::OtherFocusReason);
  }

  // A template placed at 0,0 asks to be centred on the screen.
  if (dialogTemplate->x == 0 && dialogTemplate->y == 0) {
    QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      QRect frame = window.frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window.move(frame.topLeft());
    }
  }
  const int result = window.ended() ? window.result() : window.exec();
  dialog.m_hWnd = nullptr;
  return result;
}

void endModalDialog(HWND window, int result) {
  if (TemplateDialog* dialog = dialogOf(window)) dialog->endModal(result);
}

int getControlText(HWND window, int id, char* buffer, int maxCount) {
  TemplateDialog* dialog = dialogOf(window);
  QWidget* control = dialog != nullptr ? dialog->control(id) : nullptr;
  QString text;
  if (auto* line = qobject_cast<QLineEdit*>(control)) {
    text = line->text();
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(control)) {
    text = area->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    text = label->text();
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    text = button->text();
  } else {
    buffer[0] = '\0';
    return 0;
  }
  // Narrow text, as the ANSI window functions give it.
  const QByteArray bytes = text.toLatin1();
  const int copied = std::min<int>(static_cast<int>(bytes.size()), maxCount - 1);
  std::copy_n(bytes.constData(), copied, buffer);
  buffer[copied] = '\0';
  return copied;
}

void setControlText(HWND window, int id, const char* text) {
  TemplateDialog* dialog = dialogOf(window);
  QWidget* control = dialog != nullptr ? dialog->control(id) : nullptr;
  const QString value = QString::fromLatin1(text);
  if (auto* line = qobject_cast<QLineEdit*>(control)) {
    line->setText(value);
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(control)) {
    // Line breaks are CR LF in the window layer, shown as breaks.
    area->setPlainText(QString(value).replace(QLatin1String("\r\n"), QLatin1String("\n")));
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(value);
  }
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr || window->owner == nullptr) return 0;
  return window->owner->WindowProc(message, wParam, lParam);
}

LRESULT defaultDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TemplateDialog* dialog = dialogOf(window);
  if (dialog == nullptr) return 0;
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) sendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      // A dialog closes as if Cancel had been pressed.
      sendMessage(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                  reinterpret_cast<LPARAM>(dialog->controlHandle(IDCANCEL)));
      return 0;
    case WM_SETICON: {
      // One icon serves every size here: caption, task switcher, taskbar.
      auto* icon = reinterpret_cast<HICON>(lParam);
      if (icon != nullptr) dialog->setWindowIcon(icon->icon);
      return 0;
    }
    case WM_PAINT:
      dialog->defaultPaint();
      return 0;
    case WM_ICONERASEBKGND: {
      auto* dc = reinterpret_cast<HDC>(wParam);
      if (dc != nullptr && dc->painter != nullptr) {
        dc->painter->fillRect(dialog->rect(), dialog->palette().color(QPalette::Window));
      }
      return 1;
    }
    default:
      return 0;
  }
}

LRESULT defaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return defaultDialogProc(window, message, wParam, lParam);
}

}  // namespace quelmar::platform
