// PNG encoding of an RGB picture (8 bits a channel, no filter, zlib level 6).
#pragma once

#include <string>

#include "batch/picture/raster_figure.h"

namespace quelmar::batch {

// The PNG file's bytes of image (1 to 2^31 - 1 pixels on a side; an empty
// image is drawn as one white pixel).
std::string pngBytes(const RasterImage& image);

}  // namespace quelmar::batch
