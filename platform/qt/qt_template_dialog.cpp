// A window built from a dialog template with Qt 6 Widgets: dialog units
// through the font's base units, style bits to widget behaviour, the
// keyboard handling of a Windows dialog with no default push button, and
// what happens handed to its CDialog as commands. Qt draws the widgets
// itself: no window message is emulated.
//
// Needs: Qt 6 Widgets; the dialog templates generated from the resource
// script.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QString>

#include <algorithm>
#include <map>

#include "platform/backend.h"
#include "platform/dialog_labels.h"
#include "platform/win_app.h"
#include "qt_accessibility.h"
#include "qt_backend.h"
#include "qt_x11.h"
#include "resources/resource_ids.h"

namespace quelmar::platform::qt {
namespace {

// Windows shows read-only edit fields on the dialog's face colour.
void showAsReadOnly(QWidget* field) {
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  field->setPalette(palette);
}

// A single-line edit field. A double-click selects the run of characters
// between blanks, as a Windows edit control's word breaks do: the whole of
// "15.750" or "1e-3", where Qt's word boundaries would stop at "." or "-".
class DialogLineEdit final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) {
      QLineEdit::mouseDoubleClickEvent(event);
      return;
    }
    const QString value = text();
    const auto isBlank = [&](qsizetype k) { return value.at(k).isSpace(); };
    qsizetype start = cursorPositionAt(event->position().toPoint());
    qsizetype end = start;
    while (start > 0 && !isBlank(start - 1)) --start;
    while (end < value.size() && !isBlank(end)) ++end;
    setSelection(static_cast<int>(start), static_cast<int>(end - start));
  }
};

// Scroll bars whose slider can shrink to a few pixels, as Windows' can: the
// message area is only three lines high, and with the style's own minimum
// the slider filled its whole track and could be neither dragged nor paged.
class SmallSliderStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_ScrollBarSliderMin) return 8;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QStyle* smallSliderStyle() {
  // Owned by the application, so that it outlives every scroll bar using it.
  static QStyle* style = [] {
    auto* proxy = new SmallSliderStyle;
    proxy->setParent(QCoreApplication::instance());
    return proxy;
  }();
  return style;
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
    edit->verticalScrollBar()->setStyle(smallSliderStyle());
    // A plain one-pixel line, as WS_BORDER draws it: the style's own panel
    // frame is lost at fractional display scales (Qt 6.4 draws it at 1x,
    // not at 1.5x), and a read-only area on the window's colour then has no
    // edge at all.
    if (border) {
      edit->setFrameStyle(QFrame::Box | QFrame::Plain);
      edit->setLineWidth(1);
      QPalette palette = edit->palette();
      palette.setColor(QPalette::WindowText, palette.color(QPalette::Window).darker(160));
      edit->setPalette(palette);
    } else {
      edit->setFrameShape(QFrame::NoFrame);
    }
    if (readOnly) showAsReadOnly(edit);
    return edit;
  }
  auto* edit = new DialogLineEdit(parent);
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
  installReadOnlyFieldAccessibility();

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
  const QSize client(pixelsAcross(template_.cx, baseUnits_.width()),
                     pixelsDown(template_.cy, baseUnits_.height()));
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
        pixelsAcross(control.x, baseUnits_.width()), pixelsDown(control.y, baseUnits_.height()),
        pixelsAcross(control.cx, baseUnits_.width()), pixelsDown(control.cy, baseUnits_.height()));
    widget->setProperty("quelmarControlId", control.id);
    ordered_.push_back(widget);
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
  labelFields();
}

// Each label names the field that follows it on its row (dialog_labels.h):
// the field is "labelled by" it, and the label speaks for its field.
void TemplateDialog::labelFields() {
  for (std::size_t k = 0; k < template_.controlCount; ++k) {
    auto* label = qobject_cast<QLabel*>(ordered_[k]);
    const std::size_t field =
        label != nullptr ? labelledControl(template_, k) : template_.controlCount;
    if (field == template_.controlCount) continue;
    label->setBuddy(ordered_[field]);
    const std::string spoken =
        spokenLabel(label->text().toStdString(), ordered_[field]->accessibleName().toStdString());
    label->setAccessibleName(QString::fromStdString(spoken));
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
      connect(button, &QPushButton::clicked, this, [this, id] { command(id); });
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

QWidget* TemplateDialog::control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

QWidget* TemplateDialog::firstTabStop() const {
  for (std::size_t k = 0; k < template_.controlCount; ++k) {
    if ((template_.controls[k].style & kStyleTabStop) != 0) return ordered_[k];
  }
  return nullptr;
}

void TemplateDialog::command(int id) {
  owner_.RouteCommand(static_cast<UINT>(id), BN_CLICKED);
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
      command(IDCANCEL);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
        button->click();
      } else {
        command(IDOK);
      }
      return;
    case Qt::Key_F1:
      owner_.RouteCommand(ID_HELP, 0);  // the platform's help command
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

bool TemplateDialog::moveWithinGroup(bool forward) {
  QWidget* focus = QApplication::focusWidget();
  if (qobject_cast<QAbstractButton*>(focus) == nullptr) return false;
  const std::vector<QWidget*>& order = ordered_;
  const auto count = static_cast<int>(order.size());
  const auto found = std::find(order.begin(), order.end(), focus);
  if (found == order.end()) return false;
  const auto at = static_cast<int>(found - order.begin());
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
    QWidget* candidate = order[static_cast<std::size_t>(first + (at - first + offset) % size)];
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

void TemplateDialog::centreOnScreen() {
  QWidget* parent = parentWidget();
  QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());  // a window's position is its frame's
  centreWhenFramed_ = frameGeometry().size() == size();
}

bool TemplateDialog::event(QEvent* event) {
  const bool framed = event->type() == QEvent::Move || event->type() == QEvent::Resize;
  if (centreWhenFramed_ && framed && frameGeometry().size() != size()) centreOnScreen();
  return QDialog::event(event);
}

void TemplateDialog::showEvent(QShowEvent* event) {
  askForDecorations(
      this, {(template_.style & kStyleMinimizeBox) != 0, (template_.style & kStyleMaximizeBox) != 0,
             (template_.style & kStyleThickFrame) != 0});
  QDialog::showEvent(event);
}

bool TemplateDialog::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (isDestructionOf(eventType, message, this)) {
    // Taken here, and Cancel sent once this event is over: the toolkit must
    // not go on to handle the notice of a window that no longer exists.
    if (!ended_)
      QMetaObject::invokeMethod(
          this, [this] { command(IDCANCEL); }, Qt::QueuedConnection);
    return true;
  }
  return QDialog::nativeEvent(eventType, message, result);
}

void TemplateDialog::closeEvent(QCloseEvent* event) {
  // The close box: Cancel, as for every dialog.
  event->ignore();
  if (!ended_) command(IDCANCEL);
}

}  // namespace quelmar::platform::qt
