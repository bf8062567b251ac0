// The Qt 6 Widgets backend of the window layer (platform/backend.h), over
// TemplateDialog (qt_template_dialog.cpp): runs a dialog modally, reads and
// writes its controls' texts, shows its icon, answers for its window.
//
// Needs: Qt 6 Widgets; the icons compiled in as ":/icons/ID.ico" and
// ":/icons/ID-SIZE.png".
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include <algorithm>
#include <map>

#include "platform/backend.h"
#include "platform/win_app.h"
#include "qt_backend.h"
#include "resources/resource_ids.h"

namespace quelmar::platform {

using qt::TemplateDialog;

namespace {

TemplateDialog* dialogOf(const CWnd& window) {
  HWND handle = window.GetSafeHwnd();
  return handle != nullptr ? dynamic_cast<TemplateDialog*>(handle->widget) : nullptr;
}

QWidget* controlOf(const CWnd& dialog, int id) {
  TemplateDialog* window = dialogOf(dialog);
  return window != nullptr ? window->control(id) : nullptr;
}

}  // namespace

INT_PTR runModal(CDialog& dialog) {
  const DialogTemplate* dialogTemplate = findDialogTemplate(static_cast<int>(dialog.templateId()));
  if (dialogTemplate == nullptr) return -1;
  TemplateDialog* parentWindow = dialog.parent() != nullptr ? dialogOf(*dialog.parent()) : nullptr;
  TemplateDialog window(dialog, *dialogTemplate, parentWindow);
  dialog.m_hWnd = window.handle();

  if (dialog.OnInitDialog() && window.firstTabStop() != nullptr) {
    window.firstTabStop()->setFocus(Qt::OtherFocusReason);
  }
  // A template placed at 0,0 asks to be centred on the screen.
  if (dialogTemplate->x == 0 && dialogTemplate->y == 0) window.centreOnScreen();
  const int result = window.ended() ? window.result() : window.exec();
  dialog.m_hWnd = nullptr;
  return result;
}

void endModal(CDialog& dialog, int result) {
  if (TemplateDialog* window = dialogOf(dialog)) window->endModal(result);
}

int controlText(const CWnd& dialog, int id, char* buffer, int maxCount) {
  QWidget* control = controlOf(dialog, id);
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

void setControlText(CWnd& dialog, int id, const char* text) {
  QWidget* control = controlOf(dialog, id);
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

HICON setIcon(CWnd& window, bool, HICON icon) {
  // One icon, in all its sizes, serves caption, task switcher and taskbar.
  TemplateDialog* dialog = dialogOf(window);
  if (dialog != nullptr && icon != nullptr) dialog->setWindowIcon(icon->icon);
  return nullptr;
}

HICON loadIcon(UINT id) {
  // Icon resources are compiled into the program as ":/icons/ID.ico", and
  // their sizes drawn apart as ":/icons/ID-SIZE.png" (transparent, sharp at
  // every scale); the sizes are offered to the window manager together.
  static std::map<UINT, HICON__> loaded;  // shared icons live as long as the program
  const auto found = loaded.find(id);
  if (found != loaded.end()) return &found->second;
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString file = QStringLiteral(":/icons/%1-%2.png").arg(id).arg(size);
    if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
  }
  if (icon.availableSizes().isEmpty()) icon = QIcon(QStringLiteral(":/icons/%1.ico").arg(id));
  if (icon.availableSizes().isEmpty()) return nullptr;
  return &loaded.emplace(id, HICON__{icon}).first->second;
}

}  // namespace quelmar::platform
