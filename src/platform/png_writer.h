// PNG files of a bitmap, exactly as it is: palette images as palette PNGs,
// grey palettes as grey PNGs, RGB, or RGBA when the bitmap holds real alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace zembo {

class TBitmap;

std::vector<uint8_t> EncodePNG(const TBitmap& bitmap);

}  // namespace zembo
