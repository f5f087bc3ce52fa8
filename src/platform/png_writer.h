// PNG files of a bitmap, exactly as it is: palette images as palette PNGs,
// grey palettes as grey PNGs, RGB, or RGBA when the bitmap holds real alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace zembo {

class TBitmap;
class TStream;

// How hard the compressor works. Thorough picks a filter for every row and
// gives the smaller file (the files zembo-convert writes); quick filters
// every row the same way and compresses with the fastest level, at about a
// third of the time: for a paste, which someone waits for.
enum class TPNGEffort : uint8_t { thorough, quick };

// Written to the stream at its position as the rows are compressed, or made
// in memory. An empty bitmap is refused: EInvalidGraphic "Cannot write an
// empty image".
void WritePNG(const TBitmap& bitmap, TStream& stream, TPNGEffort effort = TPNGEffort::thorough);
std::vector<uint8_t> EncodePNG(const TBitmap& bitmap, TPNGEffort effort = TPNGEffort::thorough);

}  // namespace zembo
