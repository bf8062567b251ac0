// The file name each icon resource is drawn in, without its extension:
// resources/NAME.ico for the executable, resources/desktop/icons/NAME-SIZE.png
// and the web site's NAME.png for the backends that load icons as files.
#pragma once

#include "resource_ids.h"

namespace quelmar {

constexpr const char* iconFileOf(int id) {
  return id == IDI_QUELMAR ? "quelmar" : nullptr;
}

}  // namespace quelmar
