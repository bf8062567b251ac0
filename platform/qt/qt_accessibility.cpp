/*
 * Answers accessibility queries about read-only line edits straight from the live widget, keeping
 * no copy of its text, selection or cursor. Once installed, the factory claims matching fields and
 * returns null for other objects, leaving them to Qt's other handlers. The object it makes serves
 * as both the widget's interface and, through interface_cast, its text interface.
 */
#include "qt_accessibility.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>

namespace quelmar::platform::qt {
namespace {

class ReadOnlyFieldAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit ReadOnlyFieldAccessible(QLineEdit* field)
      : QAccessibleWidget(field, QAccessible::EditableText) {}

  QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return field()->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.editable = false;
    s.selectableText = true;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast shifts the pointer to the second base; a plain this returned as void* would carry
    // the wrong address.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The text, its selection and the cursor, as the field has them.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    // The end is exclusive: "bc" selected in "abcdef" gives 1 and 3. Without a selection, or for
    // another index, both stay 0.
    if (index == 0 && field()->hasSelectedText()) {
      *start = field()->selectionStart();
      *end = *start + static_cast<int>(field()->selectedText().size());
    }
  }
  int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override { field()->deselect(); }
  // QLineEdit takes a length, not an end: 2 to 5 selects three characters from position 2.
  void setSelection(int, int start, int end) override { field()->setSelection(start, end - start); }
  int cursorPosition() const override { return field()->cursorPosition(); }
  void setCursorPosition(int position) override { field()->setCursorPosition(position); }
  QString text(int start, int end) const override {
    return field()->text().mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(field()->text().size()); }
  QRect characterRect(int offset) const override {
    const QString value = field()->text();
    // An offset equal to the length, the cursor's place after the last character, has no character
    // and gets an empty rectangle.
    if (offset < 0 || offset >= value.size()) return {};
    const QFontMetrics metrics(field()->font());
    const QRect contents = field()->contentsRect();
    const int x = metrics.horizontalAdvance(value.left(offset));
    const QPoint topLeft = field()->mapToGlobal(contents.topLeft() + QPoint(x, 0));
    return {topLeft, QSize(metrics.horizontalAdvance(value.at(offset)), contents.height())};
  }
  int offsetAtPoint(const QPoint& point) const override {
    return field()->cursorPositionAt(field()->mapFromGlobal(point));
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }
};

QAccessibleInterface* readOnlyFieldFactory(const QString& key, QObject* object) {
  auto* field = qobject_cast<QLineEdit*>(object);
  // Read-only is tested when Qt first asks for the field's interface, which it then caches, so
  // setReadOnly must come earlier.
  if (key != QLatin1String("QLineEdit") || field == nullptr || !field->isReadOnly()) return nullptr;
  return new ReadOnlyFieldAccessible(field);
}

}  // namespace

void installReadOnlyFieldAccessibility() {
  // The static's initialiser registers the factory on the first call only, though every
  // TemplateDialog constructor calls this.
  static const bool installed = [] {
    QAccessible::installFactory(&readOnlyFieldFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace quelmar::platform::qt
