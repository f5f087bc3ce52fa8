// The container's pictures: each frame as a bitmap (with its own indices, or
// dithered to the colour cube), the palettes, the first frame on the logical
// screen, and the clipboard.
#include <algorithm>
#include <cstring>
#include <new>

#include "gifcontainer/ditherer.h"
#include "gifcontainer/gif_container.h"
#include "gifcontainer/gif_errors.h"
#include "graphic/format_errors.h"
#include "platform/byte_order.h"
#include "platform/clipboard.h"
#include "platform/global_memory.h"
#include "platform/streams.h"

namespace zembo {

namespace {

// An 8-bit device-independent bitmap built in memory as a BMP image (file
// header, info header, 256 colour entries, rows bottom-up padded to 4 bytes),
// which the platform bitmap then loads.
class TDIBWriter {
 public:
  // Non-positive sizes are refused before any allocation takes place.
  TDIBWriter(int width, int height, const TPaletteEntries& palette) : height_(height) {
    if (width <= 0 || height <= 0) throw GIFException(gif_strings::kInvalidDimensions);
    // Each stored row is padded to a multiple of 4 bytes; for example, a width of 5 gives a stride
    // of 8.
    stride_ = (size_t(width) + 3) & ~size_t{3};
    const size_t pixels = stride_ * size_t(height);
    try {
      // Zero-filling leaves the padding and any unused colour entries at zero.
      bytes_.assign(kPixelOffset + pixels, 0);
    } catch (const std::bad_alloc&) {
      throw EOutOfResources("Failed to allocate memory for GIF DIB");
    }
    uint8_t* file = bytes_.data();
    file[0] = 'B';
    file[1] = 'M';
    // The file-size field only holds 32 bits, so larger sizes are capped.
    PutLE32(file + 2, static_cast<uint32_t>(std::min<size_t>(bytes_.size(), 0xFFFFFFFF)));
    PutLE32(file + 10, kPixelOffset);
    uint8_t* info = file + 14;
    PutLE32(info, 40);
    PutLE32(info + 4, static_cast<uint32_t>(width));
    PutLE32(info + 8, static_cast<uint32_t>(height));
    PutLE16(info + 12, 1);
    PutLE16(info + 14, 8);
    PutLE32(info + 20, static_cast<uint32_t>(pixels));
    // The table always has 256 entries; entries beyond the palette stay black. The
    // important-colour count, however, is the palette's own size, up to 256.
    PutLE32(info + 32, 256);
    PutLE32(info + 36, static_cast<uint32_t>(std::min<size_t>(palette.size(), 256)));
    uint8_t* table = info + 40;
    for (size_t i = 0; i < palette.size() && i < 256; ++i) {
      table[4 * i] = palette[i].peBlue;
      table[4 * i + 1] = palette[i].peGreen;
      table[4 * i + 2] = palette[i].peRed;
    }
  }

  // Row y counted from the top.
  uint8_t* ScanLine(int y) {
    if (y < 0 || y >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
    // Rows are stored bottom-up: with a height of 3, row 0 lives in the last stored row.
    return bytes_.data() + kPixelOffset + size_t(height_ - 1 - y) * stride_;
  }

  std::shared_ptr<TBitmap> Finish() {
    // The bytes move into the stream, so a second call finds them empty and throws.
    if (bytes_.empty()) throw GIFException(gif_strings::kNoDIB);
    TMemoryStream stream(std::move(bytes_));
    bytes_.clear();
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->LoadFromStream(stream);
    return bitmap;
  }

 private:
  static constexpr uint32_t kPixelOffset = 14 + 40 + 256 * 4;
  int height_;
  size_t stride_ = 0;
  std::vector<uint8_t> bytes_;
};

std::shared_ptr<TBitmap> NewMask(int width, int height) {
  auto mask = std::make_shared<TBitmap>();
  mask->SetPixelFormat(TPixelFormat::pf1bit);
  mask->SetSize(width, height);
  return mask;
}

// Pixels are packed most significant bit first: x = 10 sets bit 0x20 of byte 1.
void SetMaskBit(uint8_t* row, int x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }

// The platform's multiply-divide: rounded to nearest.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
  // A zero divisor gives -1. Halves round away from zero: (7, 1, 2) gives 4, and (-7, 1, 2) gives
  // -4.
  if (c == 0) return -1;
  const int64_t product = a * b;
  const int64_t half = (c < 0 ? -c : c) / 2;
  return static_cast<int32_t>((product >= 0) == (c > 0) ? (product + (c > 0 ? half : -half)) / c
                                                        : (product - (c > 0 ? half : -half)) / c);
}

// Runs the function while it is running; a request from inside fails.
class TNestingGuard {
 public:
  // Palette calls can loop between the image and its first frame. A second entry while the flag is
  // set throws instead of recursing, and the destructor clears the flag even when an exception
  // leaves the call.
  explicit TNestingGuard(bool& flag) : flag_(flag) {
    if (flag_) throw GIFException(gif_strings::kNotSupported);
    flag_ = true;
  }
  ~TNestingGuard() { flag_ = false; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// --- frames -----------------------------------------------------------------------

std::shared_ptr<const TBitmap> TGIFSubImage::Mask() const { return mask_; }

// Clearing needMask_ means a later rebuild makes no mask. When no pixel was transparent, no mask
// is kept at all.
void TGIFSubImage::SetMask(std::shared_ptr<TBitmap> mask, bool anyBitSet) const {
  needMask_ = false;
  mask_ = anyBitSet ? std::move(mask) : nullptr;
}

// The bitmap's own palette comes first, then the cached one, then the cube, the frame's colour map
// or the image's palette. Only a non-empty result is cached.
TPaletteEntries TGIFSubImage::Palette() const {
  if (bitmap_ && bitmap_->HasPalette()) return bitmap_->Palette();
  if (palette_) return *palette_;
  TPaletteEntries palette;
  if (image_ && image_->Dithering())
    palette = NetscapePalette();
  else if (ColorMap.Count() > 0)
    palette = ColorMap.Palette();
  else if (image_)
    palette = image_->Palette();
  if (!palette.empty()) palette_ = palette;
  return palette;
}

std::shared_ptr<const TBitmap> TGIFSubImage::Bitmap() const {
  if (Empty()) return nullptr;
  // The bitmap is built once and kept. Later calls return the same object until bitmap_ is reset.
  if (!bitmap_) {
    if (image_) image_->Progress(TProgressStage::psStarting, 0, false, {}, gif_strings::kRendering);
    try {
      if (image_ && image_->Dithering())
        BuildDitheredBitmap();
      else
        BuildPlainBitmap();
    } catch (...) {
      // The ending stage is reported on failure too, so a progress listener is never left in the
      // starting stage.
      if (image_) image_->Progress(TProgressStage::psEnding, 0, false, {}, "");
      throw;
    }
    if (image_) image_->Progress(TProgressStage::psEnding, 100, false, {}, "");
  }
  return bitmap_;
}

void TGIFSubImage::BuildPlainBitmap() const {
  const int width = Width(), height = Height();
  TDIBWriter dib(width, height, Palette());
  // A mask is made only for a transparent frame that still needs one and has a graphic control
  // extension to name the transparent index.
  const bool buildMask = Transparent && needMask_ && GraphicControlExtension;
  const uint8_t transparent = buildMask ? GraphicControlExtension->TransparentColorIndex() : 0;
  std::shared_ptr<TBitmap> mask = buildMask ? NewMask(width, height) : nullptr;
  bool anyBitSet = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* indices = Data.data() + size_t(y) * size_t(width);
    // Indices are copied unchanged, because the bitmap's colour table is the frame's own palette.
    std::memcpy(dib.ScanLine(y), indices, size_t(width));
    if (mask) {
      uint8_t* maskRow = mask->ScanLine(y);
      for (int x = 0; x < width; ++x) {
        if (indices[x] == transparent) {
          SetMaskBit(maskRow, x);
          anyBitSet = true;
        }
      }
    }
    // Progress is reported every 32 rows. The product is formed in 64 bits so that tall frames
    // cannot overflow it.
    if (y % 32 == 0 && image_)
      image_->Progress(TProgressStage::psRunning, static_cast<uint8_t>(int64_t{y} * 100 / height), false, {},
                       gif_strings::kRendering);
  }
  bitmap_ = dib.Finish();
  if (buildMask) SetMask(std::move(mask), anyBitSet);
}

void TGIFSubImage::BuildDitheredBitmap() const {
  const int width = Width(), height = Height();
  const TGIFColorMap& colors = ActiveColorMap();
  TNetscapeColorLookup lookup;
  TFloydSteinbergDitherer ditherer(width, lookup);
  TDIBWriter dib(width, height, lookup.Palette());
  const bool buildMask = Transparent && needMask_ && GraphicControlExtension;
  const uint8_t transparent = buildMask ? GraphicControlExtension->TransparentColorIndex() : 0;
  std::shared_ptr<TBitmap> mask = buildMask ? NewMask(width, height) : nullptr;
  // Transparent pixels are not dithered. Rows are prefilled with the cube index of the transparent
  // colour, so skipped columns hold that colour.
  uint8_t background = 0;
  if (buildMask) {
    const TGIFColor color = colors.Color(transparent);
    uint8_t r, g, b;
    background = lookup.Lookup(color.Red, color.Green, color.Blue, r, g, b);
  }
  bool anyBitSet = false;
  for (int y = 0; y < height; ++y) {
    const uint8_t* indices = Data.data() + size_t(y) * size_t(width);
    uint8_t* row = dib.ScanLine(y);
    uint8_t* maskRow = mask ? mask->ScanLine(y) : nullptr;
    if (mask) std::memset(row, background, size_t(width));
    for (int i = 0; i < width; ++i) {
      // The ditherer walks odd rows backwards, so the column comes from it rather than from i.
      const int x = ditherer.Column();
      const uint8_t index = indices[x];
      if (mask && index == transparent) {
        SetMaskBit(maskRow, x);
        anyBitSet = true;
        // Skipping still moves the column on, keeping it in step with i for the rest of the row.
        ditherer.SkipColumn();
        continue;
      }
      const TGIFColor color = colors.Color(index);
      row[x] = ditherer.Dither(color.Red, color.Green, color.Blue);
    }
    ditherer.NextLine();
    if (y % 32 == 0 && image_)
      image_->Progress(TProgressStage::psRunning, static_cast<uint8_t>(int64_t{y} * 100 / height), false, {},
                       gif_strings::kRendering);
  }
  bitmap_ = dib.Finish();
  if (buildMask) SetMask(std::move(mask), anyBitSet);
}

// --- the image --------------------------------------------------------------------

bool TGIFContainer::Dithering() const {
  // goAutoDither makes dithering depend on GIFAutoDither(); without it, goDither alone decides.
  return (DrawOptions & goDither) != 0 && ((DrawOptions & goAutoDither) == 0 || GIFAutoDither());
}

TPaletteEntries TGIFContainer::Palette() const {
  // The first frame's Palette may call back into this one; the guard turns such a loop into an
  // exception.
  TNestingGuard guard(inPalette_);
  if (bitmap_ && bitmap_->HasPalette()) return bitmap_->Palette();
  if (palette_) return *palette_;
  TPaletteEntries palette;
  if (Dithering())
    palette = NetscapePalette();
  else if (Header.ColorMap.Count() > 0)
    palette = Header.ColorMap.Palette();
  else if (Images.Count() > 0 && Images[0].ColorMap.Count() == 0)
    // Neither table: the first frame would ask the image again. Said as
    // what is wrong with the file.
    throw GIFException(gif_strings::kNoColorTable);
  else if (Images.Count() > 0)
    palette = Images[0].Palette();
  if (!palette.empty()) palette_ = palette;
  return palette;
}

std::shared_ptr<const TBitmap> TGIFContainer::Bitmap() const {
  if (Empty()) return nullptr;
  if (!bitmap_) {
    const TGIFSubImage& first = Images[0];
    auto bitmap = std::make_shared<TBitmap>();
    // A frame covering the whole logical screen is copied as it is. Otherwise a screen-sized
    // bitmap is made and the frame is drawn at its offset.
    if (first.Width() == Width() && first.Height() == Height()) {
      if (auto frame = first.Bitmap()) bitmap->Assign(*frame);
    } else {
      // The first frame at its place on the logical screen.
      CheckPixelLimit(uint64_t(Width()), uint64_t(Height()), "GIF");
      bitmap->SetPalette(Palette());
      bitmap->SetHeight(Height());
      bitmap->SetWidth(Width());
      if (auto frame = first.Bitmap()) {
        const TRect dest{0, 0, bitmap->Width(), bitmap->Height()};
        // The destination has the logical screen's size, so each scale is 1. For example, a frame
        // at Left 10 with Width 100 on a 300-wide screen spans columns 10 to 110.
        const TRect rect{dest.Left + MulDiv(first.Left(), dest.Width(), Width()),
                         dest.Top + MulDiv(first.Top(), dest.Height(), Height()),
                         dest.Left + MulDiv(first.Left() + first.Width(), dest.Width(), Width()),
                         dest.Top + MulDiv(first.Top() + first.Height(), dest.Height(), Height())};
        bitmap->Canvas().StretchDraw(rect, *frame);
      }
    }
    bitmap_ = bitmap;
  }
  return bitmap_;
}

void TGIFContainer::Draw(TCanvas& canvas, const TRect& rect) const {
  if (auto bitmap = Bitmap()) canvas.StretchDraw(rect, *bitmap);
}

void TGIFContainer::SaveToClipboardFormat(TClipboardData& out) const {
  if (Empty()) return;
  // The bitmap is placed first; the GIF bytes then follow under their own clipboard format.
  Bitmap()->SaveToClipboardFormat(out);

  TMemoryStream gif;
  SaveToStream(gif);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<size_t>(gif.Size()));
  // If the memory block cannot be allocated, only the bitmap format is placed.
  if (!block) return;
  std::copy(gif.Bytes().begin(), gif.Bytes().end(), GlobalLock(block));
  GlobalUnlock(block);
  try {
    Clipboard().SetAsHandle(GIFClipboardFormat(), block);
  } catch (const Exception&) {
    // The block is freed here only when handing it over failed.
    GlobalFree(block);
    throw GIFException(gif_strings::kClipboardFailed);
  }
}

}  // namespace zembo
