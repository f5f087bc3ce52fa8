// BMP and DIB reading and writing for TBitmap. TBitmap::LoadFromStream and
// SaveToStream are defined with them, so the bitmap depends on no codec.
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

// Where the parts of a DIB lie, for readers (icons) that need more than the
// decoded colours: the raw fourth byte of 32-bit pixels, or the AND mask.
struct TDIBLayout {
  int32_t width = 0;
  int32_t height = 0;          // colour rows only
  bool topDown = false;        // first stored row is the top one
  uint16_t bitCount = 0;
  uint32_t compression = 0;    // 0 uncompressed, 1 RLE8, 2 RLE4, 3 bit fields, 6 with alpha
  size_t pixelOffset = 0;      // first byte of the colour rows in the DIB
  size_t stride = 0;           // bytes per stored colour row (uncompressed)
  size_t colourEnd = 0;        // just past the colour rows: where an icon's AND mask starts
};
void ReadDIB(std::span<const uint8_t> dib, TBitmap& bitmap, bool heightHoldsMask,
             TDIBLayout& layout);

// A complete BMP file of the bitmap, in its own pixel format: written to the
// stream at its position row by row, or made in memory. An empty bitmap is
// refused: EInvalidGraphic "Cannot write an empty image".
void WriteBMP(const TBitmap& bitmap, TStream& stream);
std::vector<uint8_t> EncodeBMP(const TBitmap& bitmap);

// The same file made piece by piece as it is read, for a reader that takes it
// in parts: a large picture is then sent without its whole file being held.
// The bitmap must outlive it, unchanged. An empty bitmap is refused as above.
class TBMPFileBytes {
 public:
  explicit TBMPFileBytes(const TBitmap& bitmap);
  uint64_t Size() const { return size_; }
  // The next bytes of the file, up to count: fewer only at its end.
  size_t Read(uint8_t* out, size_t count);

 private:
  const TBitmap& bitmap_;
  std::vector<uint8_t> header_;  // file header, info header, masks or colour table
  size_t stride_ = 0;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::vector<uint8_t> changed_;  // a 32-bit row without alpha, its fourth bytes cleared
  int32_t changedRow_ = -1;
};

}  // namespace zembo
