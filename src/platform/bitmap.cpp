/*
 * Implements the device-independent bitmap. Each TBitmap points through a shared_ptr to an Image
 * that holds its size, format, padded row stride, pixel buffer, palette and alpha flag, so Assign
 * shares pixels between bitmaps. Methods that change the image first call Unshare, or build a new
 * Image through Reallocate, so a change never shows through another bitmap. Reallocate is the one
 * place new pixel memory is sized and checked, and it keeps the overlapping old rows or clears
 * only the row padding. GetPixel and SetPixel convert between TRGBA and each stored format, and
 * SetPixelFormat, Draw and TCanvas are built on them.
 */
#include "platform/bitmap.h"

#include <atomic>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/exceptions.h"
#include "platform/large_pages.h"

namespace zembo {

namespace {

// The largest pixel store one bitmap may hold. A device-independent bitmap
// section cannot exceed 2 GiB either.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 31;

// Bytes per row, rounded up to a whole 32-bit word. For example, width 3 at 24 bits gives (72 +
// 31) / 32 = 3 words, which is 12 bytes: 9 hold pixels and 3 are padding.
size_t StrideFor(int32_t width, int bitsPerPixel) {
  return ((static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 31) / 32) * 4;
}

// Squared RGB distance, with alpha ignored. The largest value is 3 × 255² = 195075, which fits an
// int.
int ColourDistance(const TPaletteEntry& p, const TRGBA& c) {
  int dr = p.peRed - c.r, dg = p.peGreen - c.g, db = p.peBlue - c.b;
  return dr * dr + dg * dg + db * db;
}

// Linear search over at most the first 256 entries. On a tie the first entry found wins, and an
// exact match stops the search. An empty palette yields index 0.
uint8_t NearestIndex(const TPaletteEntries& palette, const TRGBA& c) {
  int best = std::numeric_limits<int>::max();
  uint8_t index = 0;
  for (size_t i = 0; i < palette.size() && i < 256; ++i) {
    int d = ColourDistance(palette[i], c);
    if (d < best) {
      best = d;
      index = static_cast<uint8_t>(i);
      if (d == 0) break;
    }
  }
  return index;
}

}  // namespace

// pf15bit is stored in 16 bits. pfDevice, pfCustom and any value outside the enum are treated as
// 32 bits.
int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfCustom: return 32;
  }
  return 32;
}

bool IsIndexed(TPixelFormat format) {
  return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
         format == TPixelFormat::pf8bit;
}

TPaletteEntries DefaultPalette(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit:
      return {{0, 0, 0, 0}, {255, 255, 255, 0}};
    case TPixelFormat::pf4bit:
      // The 16 colours of the VGA palette, in their Windows order.
      return {{0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
              {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
              {128, 128, 128, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
              {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};
    case TPixelFormat::pf8bit: {
      // The fixed 8-bit palette: the 16 VGA colours, a 6 × 6 × 6 colour cube
      // (levels 0, 51, ..., 255; red slowest) and a 24-step grey ramp
      // (8, 18, ..., 238), 256 entries in all.
      TPaletteEntries palette = DefaultPalette(TPixelFormat::pf4bit);
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b)
            palette.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                               static_cast<uint8_t>(b * 51), 0});
      for (int i = 0; i < 24; ++i) {
        auto v = static_cast<uint8_t>(8 + 10 * i);
        palette.push_back({v, v, v, 0});
      }
      return palette;
    }
    // Formats that are not indexed have no default palette.
    default:
      return {};
  }
}

// --- the shared pixel store --------------------------------------------------

// Zeroed pixel memory from calloc: large blocks come as fresh zero pages, so a
// new bitmap costs no pass over its memory before a reader fills it.
// The largest block asked for, for tests that a reader refuses a size before
// allocating it.
static std::atomic<size_t> largestPixelBuffer{0};

// Owns raw pixel memory that is released with free, matching the calloc and malloc calls. Copy
// construction makes a deep copy, which is what Unshare relies on through Image's copy. Copy
// assignment is deleted, so a buffer can only be replaced by moving one in.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Zeroed memory, or (zeroed false) memory the caller fills completely itself.
  explicit PixelBuffer(size_t size, bool zeroed = true) : size_(size) {
    // A zero size allocates nothing: data() stays null and the size is not recorded.
    if (size == 0) return;
    // A lock-free raise of the recorded maximum. On failure, compare_exchange_weak reloads
    // largest, and the loop stops once another thread has stored something at least as large. The
    // size is recorded before the allocation, so it counts even if the allocation fails.
    size_t largest = largestPixelBuffer.load(std::memory_order_relaxed);
    while (size > largest && !largestPixelBuffer.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
    // With zeroed false the memory is uninitialised, so the caller must write every byte it later
    // reads.
    data_.reset(static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size)));
    if (!data_) throw std::bad_alloc();
    AskForLargePages(data_.get(), size);
  }
  // The copy does not update the recorded maximum.
  PixelBuffer(const PixelBuffer& other) : PixelBuffer() {
    if (other.size_ == 0) return;
    data_.reset(static_cast<uint8_t*>(std::malloc(other.size_)));
    if (!data_) throw std::bad_alloc();
    AskForLargePages(data_.get(), other.size_);
    size_ = other.size_;
    std::memcpy(data_.get(), other.data_.get(), size_);
  }
  PixelBuffer(PixelBuffer&&) noexcept = default;
  PixelBuffer& operator=(PixelBuffer&&) noexcept = default;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

size_t LargestPixelBuffer() { return largestPixelBuffer.load(std::memory_order_relaxed); }
void ResetLargestPixelBuffer() { largestPixelBuffer.store(0, std::memory_order_relaxed); }

// Pixel rows are stored top-down, each stride bytes long, so pixels holds stride × height bytes.
struct TBitmap::Image {
  int32_t width = 0;
  int32_t height = 0;
  TPixelFormat format = TPixelFormat::pfDevice;
  size_t stride = 0;
  PixelBuffer pixels;
  TPaletteEntries palette;
  bool hasAlpha = false;
};

const GraphicClass TBitmap::Class{"TBitmap", &TGraphic::Class,
                                  [] { return std::unique_ptr<TGraphic>(new TBitmap); }, nullptr};

TBitmap::TBitmap() : image_(std::make_shared<Image>()), canvas_(*this) {}
TBitmap::~TBitmap() = default;

// Copies the Image, and with it its pixels, only when another holder shares it; otherwise nothing
// changes.
void TBitmap::Unshare() {
  if (image_.use_count() > 1) image_ = std::make_shared<Image>(*image_);
}

// Rows are padded to four bytes. A bitmap whose pixels its caller writes
// clears the padding itself, so no uninitialised byte can reach a file or the
// clipboard whatever the caller wrote.
void TBitmap::ClearRowPadding(Image& image) {
  // Bytes in a row that carry pixels. For example, width 5 at 4 bits is 20 bits, so 3 bytes, while
  // the stride is 4, so one padding byte per row is cleared.
  const size_t used = (static_cast<size_t>(image.width) * zembo::BitsPerPixel(image.format) + 7) / 8;
  if (used == image.stride) return;
  for (int32_t y = 0; y < image.height; ++y)
    std::memset(image.pixels.data() + static_cast<size_t>(y) * image.stride + used, 0, image.stride - used);
}

void TBitmap::Reallocate(int32_t width, int32_t height, TPixelFormat format, bool zeroed) {
  if (width < 0 || height < 0) throw EInvalidGraphic("Bitmap image is not valid");
  size_t stride = StrideFor(width, zembo::BitsPerPixel(format));
  // The product is computed in 64 bits so a huge stride × height cannot wrap before the limit
  // check. Exactly 2 GiB is still allowed.
  uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if (bytes > kMaxImageBytes) throw EOutOfResources("Out of system resources");

  auto next = std::make_shared<Image>();
  next->width = width;
  next->height = height;
  next->format = format;
  next->stride = stride;
  // A failed allocation becomes EOutOfResources. image_ is only replaced after this succeeds, so a
  // failure leaves the bitmap unchanged.
  try {
    next->pixels = PixelBuffer(static_cast<size_t>(bytes), zeroed);
  } catch (const std::bad_alloc&) {
    throw EOutOfResources("Out of system resources");
  }
  const Image& old = *image_;
  if (old.format == format) {
    next->palette = old.palette;
    next->hasAlpha = old.hasAlpha;
    // The overwrite path drops the old pixels and only clears the padding.
    if (!zeroed) {
      ClearRowPadding(*next);
      image_ = std::move(next);
      return;
    }
    // Keep the overlapping area, as a resized bitmap does.
    size_t rowBytes = std::min((static_cast<size_t>(std::min(width, old.width)) *
                                    zembo::BitsPerPixel(format) + 7) / 8,
                               std::min(stride, old.stride));
    // A zero width copies no rows, so a null pixel buffer is never read.
    int32_t rows = rowBytes == 0 ? 0 : std::min(height, old.height);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(next->pixels.data() + y * stride, old.pixels.data() + y * old.stride, rowBytes);
  } else {
    // A format change keeps no pixels: the new image is blank, or uninitialised when not zeroed,
    // gets the default palette and has no alpha. SetPixelFormat converts the pixels afterwards.
    next->palette = DefaultPalette(format);
    if (!zeroed) ClearRowPadding(*next);
  }
  image_ = std::move(next);
}

bool TBitmap::Empty() const { return image_->width == 0 || image_->height == 0; }
int32_t TBitmap::Width() const { return image_->width; }
int32_t TBitmap::Height() const { return image_->height; }
void TBitmap::SetWidth(int32_t width) { SetSize(width, image_->height); }
void TBitmap::SetHeight(int32_t height) { SetSize(image_->width, height); }

// An unchanged size returns early without reallocating, so any sharing is kept.
void TBitmap::SetSize(int32_t width, int32_t height) {
  if (width == image_->width && height == image_->height) return;
  Reallocate(width, height, image_->format, true);
}

// Always builds a new image, even when the size is unchanged.
void TBitmap::SetSizeForOverwrite(int32_t width, int32_t height) {
  Reallocate(width, height, image_->format, false);
}

TPixelFormat TBitmap::PixelFormat() const { return image_->format; }
int TBitmap::BitsPerPixel() const { return zembo::BitsPerPixel(image_->format); }
size_t TBitmap::RowStride() const { return image_->stride; }

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == TPixelFormat::pfCustom) throw EInvalidGraphic("Invalid pixel format");
  if (format == image_->format) return;
  // An empty bitmap has no pixels to convert; only the format and palette change.
  if (Empty()) {
    Reallocate(image_->width, image_->height, format, true);
    return;
  }
  // Convert through colours, as the platform's device-independent copy does.
  TBitmap old;
  // old keeps the previous Image alive while Reallocate replaces image_. Pixels are then read from
  // the old image and written into the new one.
  old.image_ = image_;
  bool alpha = image_->hasAlpha;
  Reallocate(image_->width, image_->height, format, true);
  // Each pixel passes through TRGBA. An indexed target takes the nearest entry of its default
  // palette.
  for (int32_t y = 0; y < Height(); ++y)
    for (int32_t x = 0; x < Width(); ++x) SetPixel(x, y, old.GetPixel(x, y));
  image_->hasAlpha = alpha && format == TPixelFormat::pf32bit;
}

// Unshares before returning a writable pointer, so writes through it are not seen by other bitmaps
// that share the image.
uint8_t* TBitmap::ScanLine(int32_t y) {
  if (y < 0 || y >= image_->height) throw EInvalidGraphicOperation("Scan line index out of range");
  Unshare();
  return image_->pixels.data() + static_cast<size_t>(y) * image_->stride;
}

// The const form leaves sharing alone.
const uint8_t* TBitmap::ScanLine(int32_t y) const {
  if (y < 0 || y >= image_->height) throw EInvalidGraphicOperation("Scan line index out of range");
  return image_->pixels.data() + static_cast<size_t>(y) * image_->stride;
}

const TPaletteEntries& TBitmap::Palette() const { return image_->palette; }

void TBitmap::SetPalette(TPaletteEntries palette) {
  if (palette.size() > 256) palette.resize(256);
  Unshare();
  image_->palette = std::move(palette);
}

// False for formats that are not indexed, even when a palette is set.
bool TBitmap::HasPalette() const { return IsIndexed(image_->format) && !image_->palette.empty(); }
bool TBitmap::HasAlpha() const { return image_->hasAlpha; }

void TBitmap::SetHasAlpha(bool value) {
  if (image_->hasAlpha == value) return;
  Unshare();
  image_->hasAlpha = value;
}

namespace {

// Pixel x of a row, as a number of the pixel's bits; bits below a byte are
// most significant first.
struct PixelAccess {
  // Only Copy uses whole-byte pixels; Get and Put serve formats below 8 bits.
  int bits;
  size_t bytes;  // whole bytes per pixel, 0 below a byte
  explicit PixelAccess(int bitsPerPixel)
      : bits(bitsPerPixel), bytes(bitsPerPixel >= 8 ? static_cast<size_t>(bitsPerPixel / 8) : 0) {}
  unsigned Get(const uint8_t* row, size_t x) const {
    const size_t bit = x * static_cast<size_t>(bits);
    // For example, at 4 bits and x = 3, the pixel starts at bit 12, so byte 1 with a shift of 8 −
    // 4 − 4 = 0, which is the low nibble.
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
  }
  // Into a row cleared before.
  void Put(uint8_t* row, size_t x, unsigned value) const {
    const size_t bit = x * static_cast<size_t>(bits);
    // Put ORs the value in, which is why Orient clears sub-byte rows before writing into them.
    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (value << (8 - bits - bit % 8)));
  }
  void Copy(const uint8_t* from, size_t fromX, uint8_t* to, size_t toX) const {
    if (bytes == 0)
      Put(to, toX, Get(from, fromX));
    else
      std::memcpy(to + toX * bytes, from + fromX * bytes, bytes);
  }
};

}  // namespace

void TBitmap::Orient(unsigned orientation) {
  // Values outside 2..8, and empty bitmaps, are left untouched.
  if (orientation < 2 || orientation > 8 || Empty()) return;
  const PixelAccess pixel(BitsPerPixel());
  const size_t width = static_cast<size_t>(image_->width), height = static_cast<size_t>(image_->height);
  const size_t used = (width * static_cast<size_t>(pixel.bits) + 7) / 8;
  if (orientation <= 4) {
    Unshare();
    uint8_t* pixels = image_->pixels.data();
    const size_t stride = image_->stride;
    // Values 3 and 4 flip the rows. With odd heights the middle row stays where it is.
    if (orientation == 3 || orientation == 4) {
      // Rows swapped top for bottom.
      std::vector<uint8_t> swap(used);
      for (size_t y = 0; y < height / 2; ++y) {
        uint8_t* a = pixels + y * stride;
        uint8_t* b = pixels + (height - 1 - y) * stride;
        std::memcpy(swap.data(), a, used);
        std::memcpy(a, b, used);
        std::memcpy(b, swap.data(), used);
      }
    }
    // Values 2 and 3 mirror each row; doing both flips for value 3 gives a half turn.
    if (orientation == 2 || orientation == 3) {
      // Each row mirrored through a copy of it.
      std::vector<uint8_t> copy(used);
      for (size_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + y * stride;
        std::memcpy(copy.data(), row, used);
        // Sub-byte pixels are ORed in, so the row's used bytes are cleared first; padding bytes
        // beyond them are not touched.
        if (pixel.bytes == 0) std::memset(row, 0, used);
        for (size_t x = 0; x < width; ++x) pixel.Copy(copy.data(), width - 1 - x, row, x);
      }
    }
    return;
  }
  // A quarter turn or a diagonal mirror: stored row sy becomes shown column
  // x, read in bands of rows so that the stored rows stay in the cache.
  const std::shared_ptr<Image> stored = image_;
  // Width and height are swapped. The format is unchanged, so Reallocate keeps the palette and
  // alpha and clears the padding, while every pixel is written below.
  Reallocate(image_->height, image_->width, image_->format, false);
  const size_t shownUsed = (height * static_cast<size_t>(pixel.bits) + 7) / 8;
  // For orientation 5 neither flag is set, so shown pixel (x, y) comes from stored row x, column
  // y.
  const bool mirrorX = orientation == 7 || orientation == 8;  // shown row y is stored column W-1-y
  const bool mirrorY = orientation == 6 || orientation == 7;  // shown column x is stored row H-1-x
  constexpr size_t kBand = 16;
  // The loop walks shown rows in bands of 16, which are stored columns. For each stored row x it
  // fills column x of every row in the band.
  for (size_t y0 = 0; y0 < width; y0 += kBand) {
    const size_t y1 = std::min(width, y0 + kBand);
    for (size_t y = y0; y < y1; ++y)
      if (pixel.bytes == 0) std::memset(image_->pixels.data() + y * image_->stride, 0, shownUsed);
    for (size_t x = 0; x < height; ++x) {
      const uint8_t* from = stored->pixels.data() + (mirrorY ? height - 1 - x : x) * stored->stride;
      for (size_t y = y0; y < y1; ++y)
        pixel.Copy(from, mirrorX ? width - 1 - y : y, image_->pixels.data() + y * image_->stride, x);
    }
  }
}

// Nothing is done when the bitmap is already empty and unshared. Otherwise a fresh empty Image is
// made, so other sharers keep theirs; a custom palette and the alpha flag are dropped.
void TBitmap::ReleaseImage() {
  if (Empty() && image_.use_count() == 1) return;
  TPixelFormat format = image_->format;
  image_ = std::make_shared<Image>();
  image_->format = format;
  image_->palette = DefaultPalette(format);
}

bool TBitmap::SharesImageWith(const TBitmap& other) const { return image_ == other.image_; }

// A bitmap source shares its Image without copying pixels, along with its transparency. Any other
// graphic is handed to the base class.
void TBitmap::Assign(const TGraphic& source) {
  if (&source == this) return;
  if (source.InheritsFrom(TBitmap::Class)) {
    const auto& bitmap = static_cast<const TBitmap&>(source);
    image_ = bitmap.image_;
    transparentColor_ = bitmap.transparentColor_;
    SetTransparent(bitmap.Transparent());
    return;
  }
  TGraphic::Assign(source);
}

void TBitmap::SaveToClipboardFormat(TClipboardData& out) const {
  // The clipboard copy shares the image, so a later write to this bitmap unshares first and leaves
  // the copy as it was.
  auto copy = std::make_shared<TBitmap>();
  copy->Assign(*this);
  out.format = 2;  // CF_BITMAP
  out.data = std::shared_ptr<const TBitmap>(std::move(copy));
  out.palette.reset();
  // A palette is attached only for an indexed format with entries.
  if (HasPalette()) out.palette = std::make_shared<const TPaletteEntries>(image_->palette);
}

void TBitmap::CheckPixel(int32_t x, int32_t y) const {
  if (x < 0 || x >= image_->width || y < 0 || y >= image_->height)
    throw EInvalidGraphicOperation("Pixel index out of range");
}

TRGBA TBitmap::GetPixel(int32_t x, int32_t y) const {
  CheckPixel(x, y);
  const uint8_t* row = ScanLine(y);
  const Image& im = *image_;
  auto fromIndex = [&](unsigned index) {
    // An index beyond the palette reads as opaque black.
    if (index < im.palette.size()) {
      const TPaletteEntry& p = im.palette[index];
      return TRGBA{p.peRed, p.peGreen, p.peBlue, 255};
    }
    return TRGBA{0, 0, 0, 255};
  };
  switch (im.format) {
    // The leftmost pixel is in the byte's most significant bit.
    case TPixelFormat::pf1bit: return fromIndex((row[x >> 3] >> (7 - (x & 7))) & 1);
    // Even x is the high nibble.
    case TPixelFormat::pf4bit: return fromIndex((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
    case TPixelFormat::pf8bit: return fromIndex(row[x]);
    case TPixelFormat::pf15bit: {
      unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
      // Replicates the top bits into the low ones, so 31 becomes 255 and 16 becomes 132.
      auto widen = [](unsigned c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
      return {widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31), 255};
    }
    case TPixelFormat::pf16bit: {
      unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
      auto widen5 = [](unsigned c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
      // The 6-bit green channel maps 63 to 252 | 3 = 255.
      auto widen6 = [](unsigned c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); };
      return {widen5((v >> 11) & 31), widen6((v >> 5) & 63), widen5(v & 31), 255};
    }
    case TPixelFormat::pf24bit:
      return {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfCustom:
      // Without HasAlpha the fourth byte is ignored and the pixel reads as opaque.
      return {row[4 * x + 2], row[4 * x + 1], row[4 * x],
              im.hasAlpha ? row[4 * x + 3] : static_cast<uint8_t>(255)};
  }
  return {};
}

void TBitmap::SetPixel(int32_t x, int32_t y, TRGBA c) {
  CheckPixel(x, y);
  uint8_t* row = ScanLine(y);
  Image& im = *image_;
  switch (im.format) {
    case TPixelFormat::pf1bit: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      // Only the nearest index's low bit is stored, so only palette entries 0 and 1 can be chosen.
      if (NearestIndex(im.palette, c) & 1) row[x >> 3] |= bit; else row[x >> 3] &= ~bit;
      return;
    }
    case TPixelFormat::pf4bit: {
      uint8_t index = NearestIndex(im.palette, c) & 15;
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | index)
                  : static_cast<uint8_t>((b & 0x0F) | (index << 4));
      return;
    }
    case TPixelFormat::pf8bit: row[x] = NearestIndex(im.palette, c); return;
    case TPixelFormat::pf15bit: {
      // Keeps the top 5 bits of each channel. For example, red 100 becomes 12 and reads back as
      // 99.
      unsigned v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      return;
    }
    case TPixelFormat::pf16bit: {
      unsigned v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      return;
    }
    case TPixelFormat::pf24bit:
      row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
      return;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfCustom:
      row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r;
      // Without HasAlpha, c.a is ignored and the fourth byte is stored as 0.
      row[4 * x + 3] = im.hasAlpha ? c.a : 0;
      return;
  }
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) const {
  // Nearest-neighbour stretch of this bitmap into rect, clipped to the target.
  TBitmap& target = canvas.Bitmap();
  // 64-bit arithmetic so a rectangle spanning the int32 range cannot overflow.
  const int64_t width = int64_t{rect.Right} - rect.Left, height = int64_t{rect.Bottom} - rect.Top;
  if (Empty() || width <= 0 || height <= 0) return;
  int32_t x0 = std::max(0, rect.Left), y0 = std::max(0, rect.Top);
  int32_t x1 = std::min(target.Width(), rect.Right), y1 = std::min(target.Height(), rect.Bottom);
  for (int32_t y = y0; y < y1; ++y) {
    // Maps a target row back to a source row. For example, a rect 200 rows high over a 100-row
    // bitmap maps offset 150 to row 150 × 100 / 200 = 75, which always stays below Height().
    auto sy = static_cast<int32_t>((int64_t{y} - rect.Top) * Height() / height);
    for (int32_t x = x0; x < x1; ++x) {
      auto sx = static_cast<int32_t>((int64_t{x} - rect.Left) * Width() / width);
      target.SetPixel(x, y, GetPixel(sx, sy));
    }
  }
}

// --- TCanvas -----------------------------------------------------------------

void TCanvas::FillRect(const TRect& rect, TColor color) {
  // Opaque colour. A 32-bit target without HasAlpha still stores 0 in the fourth byte, as SetPixel
  // does.
  TRGBA c{GetRValue(color), GetGValue(color), GetBValue(color), 255};
  // Clipped to the bitmap, so an inverted or fully outside rectangle draws nothing.
  int32_t x0 = std::max(0, rect.Left), y0 = std::max(0, rect.Top);
  int32_t x1 = std::min(bitmap_.Width(), rect.Right), y1 = std::min(bitmap_.Height(), rect.Bottom);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) bitmap_.SetPixel(x, y, c);
}

void TCanvas::Draw(int32_t x, int32_t y, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  // Draws at natural size with the top-left corner at (x, y).
  graphic.Draw(*this, TRect{x, y, x + graphic.Width(), y + graphic.Height()});
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  // Stretches the graphic to fill rect; an empty graphic is skipped before this call.
  graphic.Draw(*this, rect);
}

}  // namespace zembo
