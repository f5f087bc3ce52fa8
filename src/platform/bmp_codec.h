// BMP and DIB reading and writing for TBitmap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zembo {

class TStream;
class TBitmap;

// Reads a BMP file (file header and DIB) at the stream's position into the
// bitmap. Raises EInvalidGraphic "Bitmap image is not valid" for bad data.
void ReadBitmapFile(TStream& stream, TBitmap& bitmap);

// Reads a bare DIB (info header, colour table, pixels), as stored in icons.
// heightHoldsMask: the header's height counts the colour rows and the AND
// mask together (icon entries); only the colour half is read into bitmap.
void ReadDIB(std::span<const uint8_t> dib, TBitmap& bitmap, bool heightHoldsMask);

// A complete BMP file of the bitmap, in its own pixel format.
std::vector<uint8_t> EncodeBMP(const TBitmap& bitmap);

}  // namespace zembo
