#include "platform/bmp_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/byte_order.h"
#include "platform/limits.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
// OS/2 2.x gives two compression values other meanings.
constexpr uint32_t kOS2Huffman1D = 3;
constexpr uint32_t kOS2Rle24 = 4;

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV5HeaderSize = 124;
// OS/2 2.x headers: 64 bytes, or any shorter length from 16 on, the fields
// left out reading as zero. 40, 52 and 56 bytes are Windows headers.
constexpr uint32_t kShortestOS2HeaderSize = 16;
constexpr uint32_t kOS2HeaderSize = 64;

bool IsOS2Header(uint32_t size) {
  return size >= kShortestOS2HeaderSize && size <= kOS2HeaderSize && size != kInfoHeaderSize && size != 52 &&
         size != 56;
}

// An RLE stream may stop early and leave the rest of the picture blank, so
// its length does not bound the picture's size the way uncompressed rows do.
// Two limits keep a tiny file from making us allocate a huge one: no RLE
// picture beyond the reader limits' pixels, and no row or column beyond what
// the data can reach (a two-byte code moves the cursor at most 255 columns or rows).
constexpr uint64_t kRleReachPerCode = 255;

[[noreturn]] void Invalid() { throw EInvalidGraphic("Bitmap image is not valid"); }

bool Has(std::span<const uint8_t> data, uint64_t offset, uint64_t count) {
  return offset <= data.size() && count <= data.size() - offset;
}

uint16_t Get16(std::span<const uint8_t> data, size_t offset) {
  if (!Has(data, offset, 2)) Invalid();
  return GetLE16(&data[offset]);
}

uint32_t Get32(std::span<const uint8_t> data, size_t offset) {
  if (!Has(data, offset, 4)) Invalid();
  return GetLE32(&data[offset]);
}

uint64_t StrideOf(uint64_t width, unsigned bitCount) { return (width * bitCount + 31) / 32 * 4; }

// One colour channel of a bit-field pixel, widened to eight bits with
// rounding so that the channel's maximum always becomes 255, whatever its
// width (masks need not be contiguous: the value is simply bounded by them).
class Channel {
 public:
  explicit Channel(uint32_t mask) : mask_(mask) {
    if (mask_ == 0) return;
    shift_ = std::countr_zero(mask_);
    max_ = mask_ >> shift_;
    if (max_ <= 0xFFFF) {
      table_.resize(max_ + 1);
      for (uint32_t v = 0; v <= max_; ++v) table_[v] = Scale(v);
    }
  }

  uint8_t operator()(uint32_t pixel) const {
    if (mask_ == 0) return 0;
    uint32_t v = (pixel & mask_) >> shift_;
    return table_.empty() ? Scale(v) : table_[v];
  }

 private:
  uint8_t Scale(uint32_t v) const {
    return static_cast<uint8_t>((uint64_t{v} * 255 + max_ / 2) / max_);
  }

  uint32_t mask_;
  int shift_ = 0;
  uint32_t max_ = 0;
  std::vector<uint8_t> table_;
};

struct Masks {
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

TPixelFormat FormatFor(unsigned bitCount, uint32_t compression, const Masks& m) {
  switch (bitCount) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 24: return TPixelFormat::pf24bit;
    case 32: return TPixelFormat::pf32bit;
    default: break;
  }
  if (compression == kBiRgb) return TPixelFormat::pf15bit;
  if (m.alpha != 0) return TPixelFormat::pf32bit;
  if (m.red == 0x7C00 && m.green == 0x03E0 && m.blue == 0x001F) return TPixelFormat::pf15bit;
  if (m.red == 0xF800 && m.green == 0x07E0 && m.blue == 0x001F) return TPixelFormat::pf16bit;
  return TPixelFormat::pf24bit;
}

// Where the DIB's bytes come from: all of them in memory, or (for a file)
// its headers in memory and the uncompressed rows read from the stream in
// order, so a large picture is never held twice.
struct DIBSource {
  std::span<const uint8_t> bytes;  // the whole DIB, or its start up to the pixels
  uint64_t size = 0;               // of the whole DIB
  TStream* stream = nullptr;       // positioned at the DIB's start, when bytes is only its start
  int64_t start = 0;               // the stream position of the DIB's first byte
};

// The stored rows, first stored row first.
class RowReader {
 public:
  RowReader(const DIBSource& source, const TDIBLayout& layout, size_t rowBytes)
      : source_(source), layout_(layout), rowBytes_(rowBytes) {
    if (source_.stream != nullptr) {
      source_.stream->SetPosition(source_.start + static_cast<int64_t>(layout_.pixelOffset));
      scratch_.resize(rowBytes_);
    }
  }
  // Stored row r (the pixel bytes, without padding).
  const uint8_t* Row(int32_t r) {
    if (source_.stream == nullptr)
      return source_.bytes.data() + layout_.pixelOffset + static_cast<size_t>(r) * layout_.stride;
    ReadInto(r, scratch_.data());
    return scratch_.data();
  }
  // Copies stored row r's pixel bytes to dst.
  void CopyTo(int32_t r, uint8_t* dst) {
    if (source_.stream == nullptr) {
      std::memcpy(dst, Row(r), rowBytes_);
      return;
    }
    ReadInto(r, dst);
  }

 private:
  void ReadInto(int32_t r, uint8_t* dst) {
    source_.stream->ReadBuffer(dst, static_cast<int64_t>(rowBytes_));
    // The last row's padding may be missing; the others' is stepped over.
    if (r + 1 < layout_.height)
      source_.stream->Seek(static_cast<int64_t>(layout_.stride - rowBytes_), TSeekOrigin::soCurrent);
  }

  const DIBSource& source_;
  const TDIBLayout& layout_;
  size_t rowBytes_;
  std::vector<uint8_t> scratch_;
};

// Uncompressed rows. The bitmap's rows have the file's stride whenever the
// bit count is kept, so those are copied as they are.
void DecodeRows(const DIBSource& source, const TDIBLayout& layout, const Masks& masks,
                TBitmap& out) {
  const int32_t width = layout.width;
  const size_t rowBytes = (static_cast<size_t>(width) * layout.bitCount + 7) / 8;
  const bool bitfields =
      layout.compression == kBiBitfields || layout.compression == kBiAlphaBitfields;
  const TPixelFormat format = out.PixelFormat();
  const bool plainCopy = !bitfields && layout.bitCount != 16 && layout.bitCount != 32;

  // The usual 32-bit masks, 8 bits a channel with blue lowest, leave every
  // byte where the bitmap keeps it: rows are copied, not taken apart.
  const bool standard32 = bitfields && layout.bitCount == 32 && masks.red == 0x00FF0000 &&
                          masks.green == 0x0000FF00 && masks.blue == 0x000000FF &&
                          (masks.alpha == 0 || masks.alpha == 0xFF000000);
  std::optional<Channel> red, green, blue, alpha;
  if (bitfields && !standard32 && format != TPixelFormat::pf15bit && format != TPixelFormat::pf16bit) {
    red.emplace(masks.red);
    green.emplace(masks.green);
    blue.emplace(masks.blue);
    alpha.emplace(masks.alpha);
  }
  bool anyAlpha = false;

  RowReader rows(source, layout, rowBytes);
  for (int32_t r = 0; r < layout.height; ++r) {
    uint8_t* dst = out.ScanLine(layout.topDown ? r : layout.height - 1 - r);
    if (plainCopy) {
      rows.CopyTo(r, dst);
      continue;
    }
    if (standard32 && masks.alpha != 0) {
      rows.CopyTo(r, dst);
      uint8_t alphaBits = 0;
      for (int32_t x = 0; x < width; ++x) alphaBits |= dst[4 * x + 3];
      anyAlpha |= alphaBits != 0;
      continue;
    }
    const uint8_t* src = rows.Row(r);
    if (layout.bitCount == 16 && !red) {
      // 5-5-5 keeps its unused top bit clear; 5-6-5 is stored as it is.
      std::memcpy(dst, src, rowBytes);
      if (format == TPixelFormat::pf15bit)
        for (int32_t x = 0; x < width; ++x) dst[2 * x + 1] &= 0x7F;
      continue;
    }
    if (!red) {  // 32-bit without bit fields or an alpha mask: the fourth byte carries nothing
      for (int32_t x = 0; x < width; ++x) PutLE32(dst + 4 * x, GetLE32(src + 4 * x) & 0x00FFFFFF);
      continue;
    }
    const size_t outBytes = format == TPixelFormat::pf24bit ? 3 : 4;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v;
      if (layout.bitCount == 16) {
        v = static_cast<uint32_t>(src[2 * x] | (src[2 * x + 1] << 8));
      } else {
        const uint8_t* p = src + 4 * x;
        v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      }
      uint8_t* q = dst + outBytes * x;
      q[0] = (*blue)(v);
      q[1] = (*green)(v);
      q[2] = (*red)(v);
      if (outBytes == 4) {
        q[3] = (*alpha)(v);
        anyAlpha |= q[3] != 0;
      }
    }
  }
  // A mask that only ever reads zero is a file that never meant alpha (many
  // writers declare one and leave it empty); the bytes stay zero then.
  if (anyAlpha) out.SetHasAlpha(true);
}

// Run-length rows. Runs and deltas that leave the row or the picture are
// clipped; pixels the stream never reaches keep index 0. Returns the offset
// just past the last code read.
size_t DecodeRle(std::span<const uint8_t> dib, const TDIBLayout& layout, TBitmap& out) {
  const bool rle4 = layout.compression == kBiRle4;
  const int64_t width = layout.width;
  const int64_t height = layout.height;
  int64_t x = 0, y = 0;  // y counts stored rows, first stored row 0

  // The current row, looked up once each time y moves: runs are short and
  // many, and a row lookup per pixel costs more than the run itself.
  uint8_t* row = nullptr;
  auto enterRow = [&] {
    row = y < height ? out.ScanLine(static_cast<int32_t>(layout.topDown ? y : height - 1 - y)) : nullptr;
  };
  enterRow();
  // Writes a 4-bit index at column at of the current row (at < width).
  auto putNibble = [&](int64_t at, uint8_t index) {
    uint8_t& b = row[at >> 1];
    b = (at & 1) ? static_cast<uint8_t>((b & 0xF0) | index) : static_cast<uint8_t>((b & 0x0F) | (index << 4));
  };
  auto nibble = [](uint8_t b, unsigned i) {
    return static_cast<uint8_t>((i & 1) ? (b & 0x0F) : (b >> 4));
  };
  // How many of n pixels from column x stay in the row.
  auto inRow = [&](unsigned n) { return x >= width ? 0u : static_cast<unsigned>(std::min<int64_t>(n, width - x)); };

  size_t p = layout.pixelOffset;
  const size_t end = dib.size();
  while (y < height && end - p >= 2) {
    const uint8_t count = dib[p];
    const uint8_t value = dib[p + 1];
    p += 2;
    if (count != 0) {
      // Past the row's end a run is clipped, not wrapped onto the next row.
      const unsigned n = inRow(count);
      if (!rle4) {
        if (n != 0) std::memset(row + x, value, n);
      } else
        for (unsigned i = 0; i < n; ++i) putNibble(x + i, nibble(value, i));
      x += count;
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
      enterRow();
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (end - p < 2) {
        p = end;
        break;
      }
      x += dib[p];
      y += dib[p + 1];
      p += 2;
      if (dib[p - 1] != 0) enterRow();
    } else {  // absolute run, padded to a 16-bit boundary
      const size_t bytes = rle4 ? (value + 1u) / 2 : value;
      const size_t available = std::min(bytes, end - p);
      // A run cut short by the end of the data writes what it holds.
      const unsigned n = std::min<unsigned>(inRow(value), static_cast<unsigned>(rle4 ? 2 * available : available));
      if (!rle4) {
        if (n != 0) std::memcpy(row + x, dib.data() + p, n);
      } else
        for (unsigned i = 0; i < n; ++i) putNibble(x + i, nibble(dib[p + i / 2], i));
      x += value;
      p += std::min(bytes + (bytes & 1), end - p);
    }
  }
  return p;
}

// The fields of the info header the reader uses; the OS/2 and the small
// Windows header hold the same ones.
struct DIBHeader {
  uint32_t size = 0;
  int64_t width = 0;
  int64_t height = 0;   // negative for top-down rows
  unsigned bitCount = 0;
  uint32_t compression = kBiRgb;
  uint32_t colorsUsed = 0;
  size_t entrySize = 4;  // of a colour table entry: 3 after the 12-byte header
};

bool KnownLayout(unsigned bitCount, uint32_t compression) {
  switch (compression) {
    case kBiRgb:
      return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
             bitCount == 32;
    case kBiRle8: return bitCount == 8;
    case kBiRle4: return bitCount == 4;
    case kBiBitfields:
    case kBiAlphaBitfields: return bitCount == 16 || bitCount == 32;
    default: return false;
  }
}

// The info header, refused unless it is one of the known sizes with one
// plane and a bit count its compression allows.
DIBHeader ReadDIBHeader(std::span<const uint8_t> dib) {
  DIBHeader header;
  header.size = Get32(dib, 0);
  const uint32_t headerSize = header.size;
  const bool os2 = IsOS2Header(headerSize);
  switch (headerSize) {
    case kCoreHeaderSize: case kInfoHeaderSize: case 52: case 56: case 108: case kV5HeaderSize:
      break;
    default:
      if (!os2) Invalid();
  }
  if (!Has(dib, 0, headerSize)) Invalid();
  // A field the header is too short to hold reads as zero.
  auto field32 = [&](size_t at) { return at + 4 <= headerSize ? Get32(dib, at) : 0; };

  unsigned planes;
  if (headerSize == kCoreHeaderSize) {
    header.width = Get16(dib, 4);
    header.height = Get16(dib, 6);
    planes = Get16(dib, 8);
    header.bitCount = Get16(dib, 10);
    header.entrySize = 3;
    if (header.bitCount != 1 && header.bitCount != 4 && header.bitCount != 8 && header.bitCount != 24) Invalid();
  } else {
    header.width = static_cast<int32_t>(Get32(dib, 4));
    header.height = static_cast<int32_t>(Get32(dib, 8));
    planes = Get16(dib, 12);
    header.bitCount = Get16(dib, 14);
    header.compression = field32(16);
    header.colorsUsed = field32(32);
  }
  if (planes != 1) Invalid();
  if (os2 && header.compression == kOS2Huffman1D)
    throw EInvalidGraphic("Cannot load image. OS/2 bitmaps with Huffman 1-D compression are not supported.");
  if (os2 && header.compression == kOS2Rle24)
    throw EInvalidGraphic("Cannot load image. OS/2 bitmaps with RLE24 compression are not supported.");
  if (!KnownLayout(header.bitCount, header.compression)) Invalid();
  return header;
}

// The bit-field masks of a header that has them; offset moves past the
// masks the 40-byte header keeps right after itself.
Masks ReadMasks(std::span<const uint8_t> dib, const DIBHeader& header, uint64_t& offset) {
  Masks masks;
  if (header.compression != kBiBitfields && header.compression != kBiAlphaBitfields) return masks;
  if (header.size == kInfoHeaderSize) {
    masks.red = Get32(dib, offset);
    masks.green = Get32(dib, offset + 4);
    masks.blue = Get32(dib, offset + 8);
    offset += 12;
    if (header.compression == kBiAlphaBitfields) {
      masks.alpha = Get32(dib, offset);
      offset += 4;
    }
  } else {
    masks.red = Get32(dib, 40);
    masks.green = Get32(dib, 44);
    masks.blue = Get32(dib, 48);
    if (header.size >= 56) masks.alpha = Get32(dib, 52);
  }
  return masks;
}

// The colour table: the palette for up to 8 bits, an optional list of
// preferred colours otherwise (skipped).
struct ColourTable {
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t bytes = 0;
  bool fits = false;  // wholly inside the bytes at hand
};

ColourTable FindColourTable(std::span<const uint8_t> dib, const DIBHeader& header, uint64_t offset) {
  ColourTable table;
  table.offset = offset;
  if (header.bitCount <= 8)
    table.count = (header.size == kCoreHeaderSize || header.colorsUsed == 0) ? (1u << header.bitCount)
                                                                             : header.colorsUsed;
  else
    table.count = header.size == kCoreHeaderSize ? 0 : header.colorsUsed;
  table.bytes = table.count * header.entrySize;
  table.fits = Has(dib, offset, table.bytes);
  return table;
}

// Where the pixels start, relative to the DIB: the file header's offset when
// it points past the headers, else right after the colour table.
uint64_t PixelStart(const DIBSource& source, const DIBHeader& header, const ColourTable& table,
                    std::optional<uint64_t> pixelOffset) {
  uint64_t pixels = table.offset + table.bytes;
  if (pixelOffset && *pixelOffset >= table.offset) {
    if (*pixelOffset > source.size) Invalid();
    pixels = *pixelOffset;
  } else if (!table.fits) {
    Invalid();
  }
  if (header.bitCount <= 8 && !table.fits) Invalid();
  return pixels;
}

TPaletteEntries ReadPalette(std::span<const uint8_t> dib, const DIBHeader& header, const ColourTable& table) {
  TPaletteEntries palette;
  if (header.bitCount > 8) return palette;
  const uint64_t used = std::min<uint64_t>(table.count, 1u << header.bitCount);
  palette.reserve(used);
  for (uint64_t i = 0; i < used; ++i) {
    const uint8_t* e = dib.data() + table.offset + i * header.entrySize;
    palette.push_back({e[2], e[1], e[0], 0});
  }
  return palette;
}

// Refuses, before anything is allocated, a picture its data cannot account
// for: uncompressed rows must all be there (only the last row's padding may
// be missing); run-length data must be able to reach every row and column.
void CheckPixelData(const TDIBLayout& layout, uint64_t available, bool rle) {
  const auto width = static_cast<uint64_t>(layout.width);
  const auto rows = static_cast<uint64_t>(layout.height);
  if (rle) {
    CheckPixelLimit(width, rows, "BMP");
    const uint64_t reach = (available / 2) * kRleReachPerCode;
    if (width > reach || rows > reach) Invalid();
  } else {
    const uint64_t rowBytes = (width * layout.bitCount + 7) / 8;
    const uint64_t needed = StrideOf(width, layout.bitCount) * (rows - 1) + rowBytes;
    if (needed > available) Invalid();
  }
}

// The pixels decoded into a new picture, which then replaces the bitmap's.
void DecodePixels(const DIBSource& source, TDIBLayout& layout, const Masks& masks, TPaletteEntries palette,
                  TBitmap& bitmap) {
  const bool rle = layout.compression == kBiRle8 || layout.compression == kBiRle4;
  TBitmap result;
  result.SetPixelFormat(FormatFor(layout.bitCount, layout.compression, masks));
  // Run-length pictures leave pixels blank; uncompressed rows write every one.
  if (rle)
    result.SetSize(layout.width, layout.height);
  else
    result.SetSizeForOverwrite(layout.width, layout.height);
  if (layout.bitCount <= 8) result.SetPalette(std::move(palette));

  if (rle) {
    layout.colourEnd = DecodeRle(source.bytes, layout, result);
  } else {
    DecodeRows(source, layout, masks, result);
    layout.colourEnd = layout.pixelOffset + layout.stride * static_cast<size_t>(layout.height);
  }

  // Loading replaces the picture, not the graphic's transparency settings.
  const bool transparent = bitmap.Transparent();
  const TColor transparentColor = bitmap.TransparentColor();
  bitmap.Assign(result);
  bitmap.SetTransparent(transparent);
  bitmap.SetTransparentColor(transparentColor);
}

// The whole DIB reader. pixelOffset is the file header's offset of the
// pixels, relative to the DIB, when there is a file header. False, with
// nothing decoded, when the source reads from a stream and the DIB needs
// more of its bytes in memory than were read (run-length data, or pixels
// beyond them): the caller then reads the whole DIB and asks again.
[[nodiscard]] bool DecodeDIB(const DIBSource& source, std::optional<uint64_t> pixelOffset,
                             bool heightHoldsMask, TBitmap& bitmap, TDIBLayout& layout) {
  const std::span<const uint8_t> dib = source.bytes;
  const DIBHeader header = ReadDIBHeader(dib);

  const bool topDown = header.height < 0;
  int64_t rows = topDown ? -header.height : header.height;
  if (heightHoldsMask) rows /= 2;
  if (header.width <= 0 || rows <= 0 || rows > INT32_MAX) Invalid();

  uint64_t offset = header.size;
  const Masks masks = ReadMasks(dib, header, offset);
  const ColourTable table = FindColourTable(dib, header, offset);
  const uint64_t pixels = PixelStart(source, header, table, pixelOffset);
  TPaletteEntries palette = ReadPalette(dib, header, table);

  layout = TDIBLayout{};
  layout.width = static_cast<int32_t>(header.width);
  layout.height = static_cast<int32_t>(rows);
  layout.topDown = topDown;
  layout.bitCount = static_cast<uint16_t>(header.bitCount);
  layout.compression = header.compression;
  layout.pixelOffset = static_cast<size_t>(pixels);
  layout.stride = static_cast<size_t>(StrideOf(static_cast<uint64_t>(header.width), header.bitCount));

  const bool rle = header.compression == kBiRle8 || header.compression == kBiRle4;
  // Run-length data is decoded from memory.
  if (source.stream != nullptr && (rle || pixels > dib.size())) return false;
  CheckPixelData(layout, source.size - pixels, rle);
  DecodePixels(source, layout, masks, std::move(palette), bitmap);
  return true;
}

// A DIB held whole in memory always decodes (or raises what is wrong with it).
void DecodeWholeDIB(std::span<const uint8_t> dib, std::optional<uint64_t> pixelOffset, bool heightHoldsMask,
                    TBitmap& bitmap, TDIBLayout& layout) {
  const bool decoded = DecodeDIB({dib, dib.size()}, pixelOffset, heightHoldsMask, bitmap, layout);
  (void)decoded;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void ReadBitmapFile(TStream& stream, TBitmap& bitmap) {
  const int64_t start = stream.Position();
  const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(0, stream.Remaining()));
  uint8_t fileHeader[kFileHeaderSize];
  if (total < kFileHeaderSize) Invalid();
  stream.ReadBuffer(fileHeader, kFileHeaderSize);
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Invalid();
  const uint32_t offBits = GetLE32(fileHeader + 10);
  // Writers that leave the offset zero (or point it into the headers) mean
  // "right after the colour table"; DecodeDIB falls back to that.
  std::optional<uint64_t> pixelOffset;
  if (offBits >= kFileHeaderSize) pixelOffset = offBits - kFileHeaderSize;
  const uint64_t dibSize = total - kFileHeaderSize;
  TDIBLayout layout;

  // The headers and the colour table are read first; uncompressed rows then
  // go from the file straight into the bitmap.
  constexpr uint64_t kHeadBytes = 64 * 1024;
  const uint64_t headBytes = std::min(dibSize, std::max(kHeadBytes, pixelOffset.value_or(0)));
  std::vector<uint8_t> head(static_cast<size_t>(headBytes));
  stream.ReadBuffer(head.data(), static_cast<int64_t>(head.size()));
  const int64_t dibStart = start + static_cast<int64_t>(kFileHeaderSize);
  if (headBytes == dibSize) {
    DecodeWholeDIB(head, pixelOffset, false, bitmap, layout);
    return;
  }
  if (DecodeDIB({head, dibSize, &stream, dibStart}, pixelOffset, false, bitmap, layout)) {
    stream.SetPosition(start + static_cast<int64_t>(total));  // read to the end, as from memory
    return;
  }
  head.clear();
  head.shrink_to_fit();
  stream.SetPosition(dibStart);
  const std::vector<uint8_t> dib = stream.ReadToEnd();
  DecodeWholeDIB(dib, pixelOffset, false, bitmap, layout);
}

void ReadDIB(std::span<const uint8_t> dib, TBitmap& bitmap, bool heightHoldsMask) {
  TDIBLayout layout;
  DecodeWholeDIB(dib, std::nullopt, heightHoldsMask, bitmap, layout);
}

void ReadDIB(std::span<const uint8_t> dib, TBitmap& bitmap, bool heightHoldsMask,
             TDIBLayout& layout) {
  DecodeWholeDIB(dib, std::nullopt, heightHoldsMask, bitmap, layout);
}

TBMPFileBytes::TBMPFileBytes(const TBitmap& bitmap) : bitmap_(bitmap) {
  // A BMP of no pixels is a file other programs refuse: refused here, as the PNG writer does.
  if (bitmap.Empty()) throw EInvalidGraphic("Cannot write an empty image");
  const TPixelFormat format = bitmap.PixelFormat();
  const int32_t width = bitmap.Width();
  const int32_t height = bitmap.Height();
  const bool alpha = bitmap.HasAlpha() && BitsPerPixel(format) == 32;

  uint16_t bitCount = static_cast<uint16_t>(BitsPerPixel(format));
  uint32_t compression = kBiRgb;
  uint32_t headerSize = kInfoHeaderSize;
  std::vector<uint8_t> extra;  // masks after the small header, or the colour table
  if (IsIndexed(format)) {
    TPaletteEntries palette = bitmap.Palette();
    palette.resize(std::clamp<size_t>(palette.size(), 1, size_t{1} << bitCount));
    for (const TPaletteEntry& e : palette)
      extra.insert(extra.end(), {e.peBlue, e.peGreen, e.peRed, 0});
  } else if (format == TPixelFormat::pf16bit) {
    compression = kBiBitfields;
    Put32(extra, 0xF800);
    Put32(extra, 0x07E0);
    Put32(extra, 0x001F);
  } else if (alpha) {
    compression = kBiBitfields;
    headerSize = kV5HeaderSize;
  }

  const size_t stride = static_cast<size_t>(StrideOf(static_cast<uint64_t>(width), bitCount));
  const size_t imageBytes = stride * static_cast<size_t>(height);
  const size_t offBits = kFileHeaderSize + headerSize + extra.size();

  std::vector<uint8_t>& out = header_;
  out.reserve(offBits);
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(offBits + imageBytes));
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(offBits));

  Put32(out, headerSize);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));  // positive: bottom-up rows
  Put16(out, 1);
  Put16(out, bitCount);
  Put32(out, compression);
  Put32(out, static_cast<uint32_t>(imageBytes));
  Put32(out, 0);  // no resolution recorded
  Put32(out, 0);
  Put32(out, IsIndexed(format) ? static_cast<uint32_t>(extra.size() / 4) : 0);
  Put32(out, 0);
  if (headerSize == kV5HeaderSize) {
    Put32(out, 0x00FF0000);
    Put32(out, 0x0000FF00);
    Put32(out, 0x000000FF);
    Put32(out, 0xFF000000);
    Put32(out, 0x73524742);  // colour space 'sRGB'
    out.resize(out.size() + 36 + 12, 0);  // endpoints and gamma, unused with sRGB
    Put32(out, 4);  // rendering intent: pictures
    Put32(out, 0);  // no profile
    Put32(out, 0);
    Put32(out, 0);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  stride_ = stride;
  size_ = offBits + uint64_t{imageBytes};
  // Rows go out straight from the bitmap, except that a 32-bit row without
  // alpha has its fourth bytes cleared.
  if (bitCount == 32 && !alpha) changed_.resize(stride);
}

size_t TBMPFileBytes::Read(uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count && position_ < size_) {
    size_t n;
    if (position_ < header_.size()) {
      n = std::min(count - done, header_.size() - static_cast<size_t>(position_));
      std::memcpy(out + done, header_.data() + position_, n);
    } else {
      // Rows are stored bottom-up.
      const uint64_t at = position_ - header_.size();
      const auto stored = static_cast<int32_t>(at / stride_);
      const size_t offset = static_cast<size_t>(at % stride_);
      const int32_t y = bitmap_.Height() - 1 - stored;
      const uint8_t* row = bitmap_.ScanLine(y);
      if (!changed_.empty()) {
        if (changedRow_ != y) {
          std::memcpy(changed_.data(), row, stride_);
          for (int32_t x = 0; x < bitmap_.Width(); ++x) changed_[4 * static_cast<size_t>(x) + 3] = 0;
          changedRow_ = y;
        }
        row = changed_.data();
      }
      n = std::min(count - done, stride_ - offset);
      std::memcpy(out + done, row + offset, n);
    }
    done += n;
    position_ += n;
  }
  return done;
}

void WriteBMP(const TBitmap& bitmap, TStream& stream) {
  TBMPFileBytes file(bitmap);
  // A quarter megabyte at a time, or the whole file when it is smaller:
  // every page of a fresh buffer costs a page fault on its first write, which
  // for a picture of a megapixel or less is a noticeable share of the whole
  // run, while larger writes save no time.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(file.Size(), uint64_t{256} << 10)));
  while (size_t n = file.Read(buffer.data(), buffer.size())) stream.WriteBuffer(buffer.data(), static_cast<int64_t>(n));
}

// The bitmap's own file reading and writing are the codec's: the bitmap
// itself knows nothing of the file format.
void TBitmap::LoadFromStream(TStream& stream) { ReadBitmapFile(stream, *this); }

void TBitmap::SaveToStream(TStream& stream) const { WriteBMP(*this, stream); }

std::vector<uint8_t> EncodeBMP(const TBitmap& bitmap) {
  TBMPFileBytes file(bitmap);
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  file.Read(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace zembo
