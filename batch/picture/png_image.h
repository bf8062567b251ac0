// PNG encoding of an RGB picture (8 bits a channel, no filter, zlib level
// 6), its rows deflated in eight strips, on several threads when given them (as
// pigz does: each strip a raw deflate stream ended on a byte, one after
// another one stream, its Adler-32 combined from the strips').
#pragma once

#include <string>

#include "batch/picture/raster_figure.h"

namespace quelmar::batch {

// The PNG file's bytes of image (1 to 2^31 - 1 pixels on a side; an empty
// image is drawn as one white pixel), deflated on up to threads threads
// (at least one; the same bytes whatever their number).
std::string pngBytes(const RasterImage& image, unsigned threads = 1);

}  // namespace quelmar::batch
