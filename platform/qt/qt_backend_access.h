// For tests of the Qt backend: the widgets behind the window layer's handles.
#pragma once

#include <QWidget>

#include "qt_backend.h"

namespace quelmar::platform::qt {

inline QWidget* widgetOf(HWND window) {
  return window != nullptr ? window->widget : nullptr;
}

inline TemplateDialog* templateDialogOf(HWND window) {
  return window != nullptr ? dynamic_cast<TemplateDialog*>(window->widget) : nullptr;
}

}  // namespace quelmar::platform::qt
