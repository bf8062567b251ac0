// The USER32 calls of the window layer, the dialog font and its base units,
// icons and paint contexts, on Qt.
#include <QApplication>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QString>

#include <cstdlib>
#include <map>

#include "platform/backend.h"
#include "qt_backend.h"

namespace quelmar::platform::qt {

int mulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  long long quotient = product / c;
  const long long remainder = product % c;
  if (2 * std::llabs(remainder) >= std::llabs(c)) quotient += (product < 0) != (c < 0) ? -1 : 1;
  return static_cast<int>(quotient);
}

QSize dialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(letters / 26 + 1) / 2, metrics.height()};
}

void installFontSubstitutions() {
  // Windows' "MS Sans Serif" 8 pt has dialog base units 6 x 13;
  // DejaVu Sans Condensed at the same pixel size has the same.
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                            QStringLiteral("DejaVu Sans Condensed"));
}

QFont dialogFont(const DialogTemplate& dialogTemplate) {
  QFont font(QString::fromLatin1(dialogTemplate.fontFace));
  // Windows asks for a character height of -MulDiv(points, 96, 72) pixels.
  font.setPixelSize(mulDiv(dialogTemplate.fontPointSize, 96, 72));
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace quelmar::platform::qt

namespace quelmar::platform {

HINSTANCE moduleHandle() {
  // One module: the program itself.
  static int module = 0;
  return reinterpret_cast<HINSTANCE>(&module);
}

HDC beginPaint(HWND window, void** paintState) {
  *paintState = nullptr;
  auto* dialog = window != nullptr ? dynamic_cast<qt::TemplateDialog*>(window->widget) : nullptr;
  if (dialog == nullptr || dialog->currentPaintEvent() == nullptr) return nullptr;
  auto* dc = new HDC__{new QPainter(dialog)};
  *paintState = dc;
  return dc;
}

void endPaint(HWND, void* paintState) {
  auto* dc = static_cast<HDC__*>(paintState);
  if (dc == nullptr) return;
  delete dc->painter;
  delete dc;
}

}  // namespace quelmar::platform

BOOL IsIconic(HWND window) {
  return window != nullptr && window->widget != nullptr && window->widget->isMinimized();
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (window == nullptr || window->widget == nullptr || rect == nullptr) return FALSE;
  *rect = {0, 0, window->widget->width(), window->widget->height()};
  return TRUE;
}

int GetSystemMetrics(int index) {
  // The standard large icon is 32 x 32 pixels.
  return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  if (dc == nullptr || dc->painter == nullptr || icon == nullptr) return FALSE;
  const int size = GetSystemMetrics(SM_CXICON);
  dc->painter->drawPixmap(x, y, icon->icon.pixmap(size, size));
  return TRUE;
}

HICON LoadIcon(HINSTANCE module, LPCSTR name) {
  // Icon resources are compiled into the program as ":/icons/ID.ico".
  if (module != quelmar::platform::moduleHandle()) return nullptr;
  const auto id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
  static std::map<int, HICON__> loaded;  // shared icons live as long as the program
  const auto found = loaded.find(id);
  if (found != loaded.end()) return &found->second;
  QIcon icon(QStringLiteral(":/icons/%1.ico").arg(id));
  if (icon.availableSizes().isEmpty()) return nullptr;
  return &loaded.emplace(id, HICON__{icon}).first->second;
}
