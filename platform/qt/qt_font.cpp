// The dialog font on Qt and its base units, the Windows way.
#include <QFontMetrics>
#include <QString>

#include <cstdlib>

#include "qt_backend.h"

namespace quelmar::platform::qt {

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
  font.setPixelSize(fontPixelHeight(dialogTemplate.fontPointSize));
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace quelmar::platform::qt
