// The device-independent bitmap: pixel formats, top-down rows padded to four
// bytes, a palette, transparency and copy-on-write sharing between copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/graphic.h"

namespace zembo {

enum class TPixelFormat : uint8_t {
  pfDevice,  // the screen's format: 32 bits, B, G, R, unused
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,   // little-endian 0RRRRRGGGGGBBBBB
  pf16bit,   // little-endian RRRRRGGGGGGBBBBB
  pf24bit,   // B, G, R
  pf32bit,   // B, G, R, A (alpha meaningful only when HasAlpha)
  pfCustom,
};

int BitsPerPixel(TPixelFormat format);
bool IsIndexed(TPixelFormat format);
// The platform's default palette for an indexed format: 1-bit black and
// white, 4-bit the 16 VGA colours, 8-bit the fixed 256-colour palette.
TPaletteEntries DefaultPalette(TPixelFormat format);

// A colour with alpha, as pixel access answers it.
struct TRGBA {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};

class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
  void FillRect(const TRect& rect, TColor color);
  void Draw(int32_t x, int32_t y, const TGraphic& graphic);
  void StretchDraw(const TRect& rect, const TGraphic& graphic);
  TBitmap& Bitmap() { return bitmap_; }

 private:
  TBitmap& bitmap_;
};

class TBitmap : public TGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TBitmap();
  ~TBitmap() override;

  // Reads a BMP file (also the .dib and .rle variants).
  void LoadFromStream(TStream& stream) override;
  // Writes a BMP file.
  void SaveToStream(TStream& stream) const override;
  void SaveToClipboardFormat(TClipboardData& out) const override;
  void Assign(const TGraphic& source) override;

  bool Empty() const override;
  int32_t Width() const override;
  int32_t Height() const override;
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  void SetSize(int32_t width, int32_t height);
  // A new image of that size whose pixels the caller writes completely (the
  // bytes of every row that hold pixels; the bitmap clears the padding up to
  // RowStride() itself) before anyone reads them: large pictures then skip
  // zeroing memory that is overwritten anyway. The old pixels are not kept.
  void SetSizeForOverwrite(int32_t width, int32_t height);

  TPixelFormat PixelFormat() const;
  // Converts pixels already present; an indexed target gets its default palette.
  void SetPixelFormat(TPixelFormat format);
  int BitsPerPixel() const;
  size_t RowStride() const;

  // Row y counted from the top. The writable form unshares the pixels first.
  uint8_t* ScanLine(int32_t y);
  const uint8_t* ScanLine(int32_t y) const;

  const TPaletteEntries& Palette() const;
  // Up to 256 entries; meaningful for the indexed formats.
  void SetPalette(TPaletteEntries palette);
  bool HasPalette() const;

  // Whether the fourth byte of a 32-bit pixel holds real alpha.
  bool HasAlpha() const;
  void SetHasAlpha(bool value);
  TColor TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(TColor color) { transparentColor_ = color; }

  // Shows upright a picture stored turned or mirrored, as cameras and
  // scanners record it (the orientation values of TIFF and Exif): 2 mirrored
  // left to right, 3 turned half round, 4 upside down, 5 mirrored along the
  // diagonal from top left, 6 turned a quarter clockwise, 7 mirrored along
  // the other diagonal, 8 turned a quarter anticlockwise. 5 to 8 swap width
  // and height, in one new image; the others turn the pixels in place. Any
  // other value leaves the picture as it is.
  void Orient(unsigned orientation);

  // Drops the image: the bitmap becomes empty (0 × 0) and keeps its format.
  void ReleaseImage();
  // Whether another bitmap shares these pixels (copy-on-write).
  bool SharesImageWith(const TBitmap& other) const;

  TCanvas& Canvas() { return canvas_; }

  // Slow per-pixel access, for drawing; readers write rows directly.
  // Coordinates outside the bitmap raise EInvalidGraphicOperation.
  TRGBA GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, TRGBA color);

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) const override;

 private:
  struct Image;
  void Unshare();
  static void ClearRowPadding(Image& image);
  void CheckPixel(int32_t x, int32_t y) const;
  void Reallocate(int32_t width, int32_t height, TPixelFormat format, bool zeroed);

  std::shared_ptr<Image> image_;
  TColor transparentColor_ = clBlack;
  TCanvas canvas_;
};

// The largest pixel memory any bitmap of this process has asked for since the
// last reset, in bytes: lets tests see that a reader refused a declared size
// before allocating it.
size_t LargestPixelBuffer();
void ResetLargestPixelBuffer();

}  // namespace zembo
