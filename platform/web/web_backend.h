// Internals of the browser backend: what the window layer's opaque handles
// are here. The one dialog window is the page's #quelmar-window element and
// its controls are elements found by their data-control-id.
#pragma once

#include <string>

struct HWND__ {
  int unused = 0;
};

struct HICON__ {
  std::string url;  // an image in the site's folder
};
