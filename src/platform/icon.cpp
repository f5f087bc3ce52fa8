#include "platform/icon.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/bmp_codec.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kDirectoryHeaderSize = 6;
constexpr size_t kDirectoryEntrySize = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

TIcon::TPNGEntryDecoder pngEntryDecoder = nullptr;

[[noreturn]] void Invalid() { throw EInvalidGraphic("Icon image is not valid"); }

uint16_t Get16(std::span<const uint8_t> d, size_t o) { return GetLE16(&d[o]); }
uint32_t Get32(std::span<const uint8_t> d, size_t o) { return GetLE32(&d[o]); }
uint32_t GetBig32(std::span<const uint8_t> d, size_t o) { return GetBE32(&d[o]); }

struct Entry {
  size_t offset = 0;
  size_t size = 0;
  int64_t width = 0;
  int64_t height = 0;
  unsigned bitCount = 0;
  bool png = false;
};

// Size and depth of an entry as its own data states them; the directory's
// bytes are only a hint (0 stands for 256, and cursors keep the hot spot
// where icons keep the bit count).
void Describe(std::span<const uint8_t> data, Entry& entry) {
  int64_t width = 0, height = 0;
  unsigned bits = 0;
  if (data.size() >= sizeof kPngSignature &&
      std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0) {
    entry.png = true;
    if (data.size() >= 26) {  // IHDR: width, height, bit depth, colour type
      width = GetBig32(data, 16);
      height = GetBig32(data, 20);
      static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const uint8_t colourType = data[25];
      bits = data[24] * (colourType < 7 ? kChannels[colourType] : 0);
    }
  } else if (data.size() >= 16) {
    const uint32_t headerSize = Get32(data, 0);
    if (headerSize == 12) {
      width = Get16(data, 4);
      height = Get16(data, 6) / 2;
      bits = Get16(data, 10);
    } else if (headerSize >= 40) {
      width = static_cast<int32_t>(Get32(data, 4));
      height = static_cast<int32_t>(Get32(data, 8));
      height = (height < 0 ? -height : height) / 2;
      bits = Get16(data, 14);
    }
  }
  if (width > 0 && height > 0) {
    entry.width = width;
    entry.height = height;
  }
  if (bits != 0) entry.bitCount = bits;
}

}  // namespace

const GraphicClass TIcon::Class{"TIcon", &TGraphic::Class,
                                [] { return std::unique_ptr<TGraphic>(new TIcon); }, nullptr};

TIcon::TIcon() = default;

void TIcon::SetPNGEntryDecoder(TPNGEntryDecoder decoder) { pngEntryDecoder = decoder; }

namespace {

// Row y of the decoded colours as B, G, R and an opaque alpha.
void ColoursAsBGRA(const TBitmap& colours, int32_t y, uint8_t* out) {
  const int32_t width = colours.Width();
  const uint8_t* row = colours.ScanLine(y);
  const TPaletteEntries& palette = colours.Palette();
  auto put = [&](int32_t x, uint8_t b, uint8_t g, uint8_t r) {
    out[4 * x] = b;
    out[4 * x + 1] = g;
    out[4 * x + 2] = r;
    out[4 * x + 3] = 255;
  };
  auto putIndex = [&](int32_t x, unsigned index) {
    if (index < palette.size())
      put(x, palette[index].peBlue, palette[index].peGreen, palette[index].peRed);
    else
      put(x, 0, 0, 0);
  };
  switch (colours.PixelFormat()) {
    case TPixelFormat::pf1bit:
      for (int32_t x = 0; x < width; ++x) putIndex(x, (row[x >> 3] >> (7 - (x & 7))) & 1);
      return;
    case TPixelFormat::pf4bit:
      for (int32_t x = 0; x < width; ++x) putIndex(x, (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
      return;
    case TPixelFormat::pf8bit:
      for (int32_t x = 0; x < width; ++x) putIndex(x, row[x]);
      return;
    case TPixelFormat::pf24bit:
      for (int32_t x = 0; x < width; ++x) put(x, row[3 * x], row[3 * x + 1], row[3 * x + 2]);
      return;
    default:
      for (int32_t x = 0; x < width; ++x) {
        const TRGBA c = colours.GetPixel(x, y);
        put(x, c.b, c.g, c.r);
      }
      return;
  }
}

// A decoded PNG entry as 32-bit B, G, R, A: its own alpha where it has one,
// else transparent where it shows its key colour.
void PNGEntryImage(std::span<const uint8_t> data, TBitmap& image) {
  TBitmap decoded;
  try {
    pngEntryDecoder(data, decoded);
  } catch (const Exception&) {
    Invalid();
  }
  const int32_t width = decoded.Width(), height = decoded.Height();
  if (width <= 0 || height <= 0) Invalid();
  const bool keyed = decoded.Transparent();
  const TColor key = decoded.TransparentColor();
  // Made in the decoded picture's own memory when it is 32-bit already.
  const bool inPlace = decoded.PixelFormat() == TPixelFormat::pf32bit;
  const bool ownAlpha = inPlace && decoded.HasAlpha();
  if (inPlace) {
    image.Assign(decoded);
    decoded.ReleaseImage();
  } else {
    image.SetPixelFormat(TPixelFormat::pf32bit);
    image.SetSizeForOverwrite(width, height);
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = image.ScanLine(y);
    if (!inPlace) ColoursAsBGRA(decoded, y, out);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* pixel = out + 4 * x;
      if (!ownAlpha) pixel[3] = 255;
      if (keyed && RGB(pixel[2], pixel[1], pixel[0]) == key) pixel[3] = 0;
    }
  }
  image.SetHasAlpha(true);
}

}  // namespace

void TIcon::LoadFromStream(TStream& stream) {
  // The file is read in one go and kept (it is what SaveToStream writes):
  // no larger than the largest piece of a file a reader takes at once. That
  // leaves room for the picture and the bitmap an icon becomes.
  const int64_t remaining = stream.Remaining();
  if (remaining > 0 && static_cast<uint64_t>(remaining) > ReaderLimits().maxChunkBytes)
    throw EInvalidGraphic(
        FormatText("Cannot load image. The icon file of %s bytes is larger than the limit of %s bytes.",
                   {std::to_string(remaining), std::to_string(ReaderLimits().maxChunkBytes)}));
  std::vector<uint8_t> bytes = stream.ReadToEnd();
  const std::span<const uint8_t> file(bytes);
  if (file.size() < kDirectoryHeaderSize) Invalid();
  const uint16_t type = Get16(file, 2);
  const size_t count = Get16(file, 4);
  if (Get16(file, 0) != 0 || (type != 1 && type != 2) || count == 0) Invalid();
  const size_t directoryEnd = kDirectoryHeaderSize + count * kDirectoryEntrySize;
  if (directoryEnd > file.size()) Invalid();

  std::vector<Entry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kDirectoryHeaderSize + i * kDirectoryEntrySize;
    Entry& e = entries[i];
    e.width = file[at] ? file[at] : 256;
    e.height = file[at + 1] ? file[at + 1] : 256;
    e.bitCount = type == 1 ? Get16(file, at + 6) : 0;
    e.size = Get32(file, at + 8);
    e.offset = Get32(file, at + 12);
    if (e.size == 0 || e.offset < directoryEnd || e.offset > file.size() ||
        e.size > file.size() - e.offset)
      Invalid();
  }
  // Entries that share bytes are a damaged (or crafted) directory.
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return entries[a].offset < entries[b].offset; });
  for (size_t i = 1; i < count; ++i) {
    const Entry& before = entries[order[i - 1]];
    if (before.offset + before.size > entries[order[i]].offset) Invalid();
  }

  const Entry* best = nullptr;
  for (Entry& e : entries) {
    Describe(file.subspan(e.offset, e.size), e);
    if (best == nullptr) {
      best = &e;
      continue;
    }
    // Sizes are below 2^32 each, so their product fits unsigned 64 bits.
    const uint64_t area = static_cast<uint64_t>(e.width) * static_cast<uint64_t>(e.height);
    const uint64_t bestArea = static_cast<uint64_t>(best->width) * static_cast<uint64_t>(best->height);
    if (area > bestArea || (area == bestArea && e.bitCount > best->bitCount)) best = &e;
  }
  if (best->png) {
    if (pngEntryDecoder == nullptr) throw EInvalidGraphic("PNG compressed icons are not supported");
    TBitmap image;
    PNGEntryImage(file.subspan(best->offset, best->size), image);
    fileBytes_ = std::move(bytes);
    image_.Assign(image);
    return;
  }

  const std::span<const uint8_t> data = file.subspan(best->offset, best->size);
  TBitmap colours;
  TDIBLayout layout;
  try {
    ReadDIB(data, colours, true, layout);
  } catch (const EInvalidGraphic&) {
    Invalid();
  }

  const int32_t width = colours.Width(), height = colours.Height();
  // Where the transparency comes from: an alpha channel that holds anything
  // wins; otherwise the AND mask does (an all-zero alpha channel is an old
  // writer's unused byte, not a fully transparent icon).
  const bool bitfieldAlpha = colours.HasAlpha();
  bool rawAlpha = false;
  if (!bitfieldAlpha && layout.bitCount == 32 && layout.compression == 0) {
    for (int32_t r = 0; r < height && !rawAlpha; ++r) {
      const uint8_t* src = data.data() + layout.pixelOffset + static_cast<size_t>(r) * layout.stride;
      for (int32_t x = 0; x < width && !rawAlpha; ++x) rawAlpha = src[4 * x + 3] != 0;
    }
  }
  const bool useMask = !bitfieldAlpha && !rawAlpha;
  const size_t maskStride = (static_cast<size_t>(width) + 31) / 32 * 4;
  if (useMask) {
    const size_t maskBytes = maskStride * static_cast<size_t>(height - 1) +
                             (static_cast<size_t>(width) + 7) / 8;
    if (layout.colourEnd > data.size() || maskBytes > data.size() - layout.colourEnd) Invalid();
  }

  // The picture is made row by row, in the decoded colours' own memory when
  // they are 32-bit already: one picture-sized buffer besides the file.
  TBitmap image;
  const bool inPlace = colours.PixelFormat() == TPixelFormat::pf32bit;
  if (inPlace) {
    image.Assign(colours);
    colours.ReleaseImage();
  } else {
    image.SetPixelFormat(TPixelFormat::pf32bit);
    image.SetSizeForOverwrite(width, height);
  }
  for (int32_t y = 0; y < height; ++y) {
    // The stored row for picture row y, in the colour rows and the mask alike.
    const size_t stored = static_cast<size_t>(layout.topDown ? y : height - 1 - y);
    const uint8_t* colourRow = data.data() + layout.pixelOffset + stored * layout.stride;
    const uint8_t* maskRow =
        useMask ? data.data() + layout.colourEnd + stored * maskStride : nullptr;
    uint8_t* out = image.ScanLine(y);
    if (!inPlace) ColoursAsBGRA(colours, y, out);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& alpha = out[4 * x + 3];
      if (bitfieldAlpha) continue;
      if (rawAlpha) {
        alpha = colourRow[4 * x + 3];
      } else if ((maskRow[x >> 3] >> (7 - (x & 7))) & 1) {
        std::memset(out + 4 * x, 0, 4);
      } else {
        alpha = 255;
      }
    }
  }
  image.SetHasAlpha(true);

  fileBytes_ = std::move(bytes);
  image_.Assign(image);
}

void TIcon::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(fileBytes_.data(), static_cast<int64_t>(fileBytes_.size()));
}

void TIcon::SaveToClipboardFormat(TClipboardData&) const {
  throw EInvalidGraphic("Clipboard does not support Icons");
}

void TIcon::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TIcon::Class)) {
    const auto& icon = static_cast<const TIcon&>(source);
    fileBytes_ = icon.fileBytes_;
    image_.Assign(icon.image_);
    return;
  }
  TGraphic::Assign(source);
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) const {
  TBitmap& target = canvas.Bitmap();
  const int64_t rectWidth = int64_t{rect.Right} - rect.Left;
  const int64_t rectHeight = int64_t{rect.Bottom} - rect.Top;
  if (image_.Empty() || rectWidth <= 0 || rectHeight <= 0) return;
  const int32_t x0 = std::max(0, rect.Left), y0 = std::max(0, rect.Top);
  const int32_t x1 = std::min(target.Width(), rect.Right);
  const int32_t y1 = std::min(target.Height(), rect.Bottom);
  auto mix = [](uint8_t src, uint8_t dst, uint8_t alpha) {
    return static_cast<uint8_t>((src * alpha + dst * (255 - alpha) + 127) / 255);
  };
  // Unscaled onto 24 bits, as an icon becomes a bitmap: row by row.
  if (rectWidth == image_.Width() && rectHeight == image_.Height() &&
      target.PixelFormat() == TPixelFormat::pf24bit) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* source = image_.ScanLine(y - rect.Top);
      uint8_t* out = target.ScanLine(y);
      for (int32_t x = x0; x < x1; ++x) {
        const uint8_t* s = source + 4 * static_cast<size_t>(x - rect.Left);
        uint8_t* d = out + 3 * static_cast<size_t>(x);
        const uint8_t alpha = s[3];
        if (alpha == 0) continue;
        for (int i = 0; i < 3; ++i) d[i] = alpha == 255 ? s[i] : mix(s[i], d[i], alpha);
      }
    }
    return;
  }
  for (int32_t y = y0; y < y1; ++y) {
    const auto sy = static_cast<int32_t>((y - int64_t{rect.Top}) * image_.Height() / rectHeight);
    for (int32_t x = x0; x < x1; ++x) {
      const auto sx = static_cast<int32_t>((x - int64_t{rect.Left}) * image_.Width() / rectWidth);
      const TRGBA s = image_.GetPixel(sx, sy);
      if (s.a == 0) continue;
      if (s.a == 255) {
        target.SetPixel(x, y, s);
        continue;
      }
      // Straight (not premultiplied) alpha over the target; the target's own
      // alpha, when it has one, grows as paint is laid over it.
      const TRGBA d = target.GetPixel(x, y);
      target.SetPixel(x, y, TRGBA{mix(s.r, d.r, s.a), mix(s.g, d.g, s.a), mix(s.b, d.b, s.a),
                                  static_cast<uint8_t>(s.a + (d.a * (255 - s.a) + 127) / 255)});
    }
  }
}

}  // namespace zembo
