// Dialog templates as data: what a backend without a dialog manager of its
// own (Qt, the browser) builds its windows from. The table is generated at build time
// from the resource script, so the layout has a single source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quelmar::platform {

enum class ControlClass { Button, Edit, Static };

// Window and control style bits that drive behaviour (Windows' values).
inline constexpr std::uint32_t kStyleTabStop = 0x00010000;  // WS_TABSTOP
inline constexpr std::uint32_t kStyleGroup = 0x00020000;    // WS_GROUP
inline constexpr std::uint32_t kStyleVScroll = 0x00200000;  // WS_VSCROLL
inline constexpr std::uint32_t kStyleBorder = 0x00800000;   // WS_BORDER
inline constexpr std::uint32_t kStyleMinimizeBox = 0x00020000;
inline constexpr std::uint32_t kStyleMaximizeBox = 0x00010000;
inline constexpr std::uint32_t kStyleThickFrame = 0x00040000;   // resizable frame
inline constexpr std::uint32_t kEditMultiLine = 0x0004;         // ES_MULTILINE
inline constexpr std::uint32_t kEditReadOnly = 0x0800;          // ES_READONLY
inline constexpr std::uint32_t kButtonDefPushButton = 0x0001;   // BS_DEFPUSHBUTTON
inline constexpr std::uint32_t kExStyleAppWindow = 0x00040000;  // WS_EX_APPWINDOW

// Windows' MulDiv: a * b / c rounded to the nearest, halves away from zero.
constexpr int mulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  long long quotient = product / c;
  const long long remainder = product % c;
  const long long twiceRemainder = remainder < 0 ? -2 * remainder : 2 * remainder;
  if (twiceRemainder >= (c < 0 ? -static_cast<long long>(c) : c)) {
    quotient += (product < 0) != (c < 0) ? -1 : 1;
  }
  return static_cast<int>(quotient);
}

// Lengths in dialog units as pixels, through the dialog font's base units
// (the average character width and the height, in pixels), as Windows'
// MapDialogRect converts them: a quarter and an eighth of a base unit.
constexpr int pixelsAcross(int dialogUnits, int baseAcross) {
  return mulDiv(dialogUnits, baseAcross, 4);
}
constexpr int pixelsDown(int dialogUnits, int baseDown) {
  return mulDiv(dialogUnits, baseDown, 8);
}
// The pixel height Windows asks of a dialog font of `points` (at 96 dpi).
constexpr int fontPixelHeight(int points) {
  return mulDiv(points, 96, 72);
}

// One control; position and size in dialog units.
struct DialogControlTemplate {
  int id;  // -1 for labels nothing addresses
  ControlClass controlClass;
  const char* text;
  int x, y, cx, cy;
  std::uint32_t style;
};

struct DialogTemplate {
  int id;
  const char* caption;
  const char* fontFace;
  int fontPointSize;
  int x, y, cx, cy;  // dialog units; x = y = 0 asks for centring
  std::uint32_t style;
  std::uint32_t exStyle;
  const DialogControlTemplate* controls;  // in creation (and tab) order
  std::size_t controlCount;
};

// The template with resource id, or nullptr.
const DialogTemplate* findDialogTemplate(int id);

}  // namespace quelmar::platform
