// PNG files of a bitmap, exactly as it is: palette images as palette PNGs,
// grey palettes as grey PNGs, RGB, or RGBA when the bitmap holds real alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace zembo {

class TBitmap;
class TStream;

// Written to the stream at its position as the rows are compressed, or made in memory.
void WritePNG(const TBitmap& bitmap, TStream& stream);
std::vector<uint8_t> EncodePNG(const TBitmap& bitmap);

}  // namespace zembo
