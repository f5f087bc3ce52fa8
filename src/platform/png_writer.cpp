#include "platform/png_writer.h"

#include <zlib.h>
#if ZEMBO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/png_filter.h"
#include "platform/streams.h"
#include "platform/vector_registers.h"

namespace zembo {

namespace {

constexpr std::array<uint8_t, 8> kSignature{137, 'P', 'N', 'G', 13, 10, 26, 10};

// Compressed data goes out in IDAT chunks of this size: large enough that the
// 12 bytes of chunk framing do not matter, small enough to keep one buffer.
constexpr size_t kIdatChunkBytes = 64 * 1024;

// After filtering, a photograph is mostly small values with short runs and
// few long repeats, so run-length matching finds nearly all there is to find.
// On 4000 x 3000 photographs it was both the fastest and the smallest choice
// we measured: five to seven times faster than level 6 with full matching,
// and 5 to 10 per cent smaller. Scanned text and drawings come out 10 to 30
// per cent larger than with full matching, but such files are small anyway.
constexpr int kDeflateStrategy = Z_RLE;

// Whether the quick effort has a deflater of its own (ISA-L's fastest level).
#if ZEMBO_HAVE_ISAL
constexpr bool kHaveQuickDeflate = true;
#else
constexpr bool kHaveQuickDeflate = false;
#endif

enum class ColourType : uint8_t { Grey = 0, RGB = 2, Palette = 3, RGBA = 6 };

enum Filter : uint8_t { kNone = 0, kUp = 2 };

void PutUint32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Length and type, the data as it is, then the CRC of type and data.
void PutChunk(TStream& out, const char (&type)[5], std::span<const uint8_t> data) {
  std::vector<uint8_t> head;
  PutUint32(head, static_cast<uint32_t>(data.size()));
  head.insert(head.end(), type, type + 4);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, head.data() + 4, 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  std::vector<uint8_t> tail;
  PutUint32(tail, static_cast<uint32_t>(crc));
  out.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
  out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  out.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
}

// The Adler-32 checksum that ends a zlib stream. ISA-L's takes sixteen and
// more bytes at a time, zlib's one: a tenth of the thorough effort's time on
// a flat picture went there.
uint32_t Adler32(uint32_t adler, std::span<const uint8_t> data) {
#if ZEMBO_HAVE_ISAL
  const uint32_t sum = isal_adler32(adler, data.data(), data.size());
  ClearUpperVectorHalves();
  return sum;
#else
  return static_cast<uint32_t>(adler32_z(adler, data.data(), data.size()));
#endif
}

// The image data stream: rows go in as they are made, IDAT chunks come out,
// so the raw image never exists as a whole. The data is compressed by zlib
// with run-length matching (TPNGEffort::thorough) or by ISA-L's fastest
// level (TPNGEffort::quick). A build without ISA-L uses zlib for both.
class IdatWriter {
 public:
  // rawBytes: the filtered image data to come. A small picture takes a
  // buffer and a zlib window no larger than its data, not the quarter of a
  // megabyte a large one needs; the data comes out the same (run-length
  // matching looks back one pixel at most).
  IdatWriter(TStream& out, TPNGEffort effort, uint64_t rawBytes)
      : out_(out),
        quick_(kHaveQuickDeflate && effort == TPNGEffort::quick),
        buffer_(static_cast<size_t>(std::min<uint64_t>(kIdatChunkBytes, rawBytes + rawBytes / 8 + 64))) {
#if ZEMBO_HAVE_ISAL
    if (quick_) {
      isal_deflate_init(&fast_);
      fast_.level = 1;
      fast_.gzip_flag = IGZIP_ZLIB;
      levelBuffer_.resize(ISAL_DEF_LVL1_DEFAULT);
      fast_.level_buf = levelBuffer_.data();
      fast_.level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
      fast_.next_out = buffer_.data();
      fast_.avail_out = static_cast<uint32_t>(buffer_.size());
      return;
    }
#endif
    // The level does not matter with run-length matching.
    int windowBits = 9;
    while (windowBits < 15 && (uint64_t{1} << windowBits) < rawBytes) ++windowBits;
    // The symbol buffer (2^(memLevel + 6) entries) still holds all the data
    // of a small picture, so the blocks are the same too.
    const int memLevel = std::clamp(windowBits - 6, 1, 8);
    // zlib makes the bare deflate data; the zlib header and the checksum are
    // ours, the same bytes zlib would write (see Adler32).
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -windowBits, memLevel, kDeflateStrategy) != Z_OK)
      throw EOutOfResources("Out of system resources");
    zlibReady_ = true;
    stream_.next_out = buffer_.data();
    stream_.avail_out = static_cast<uInt>(buffer_.size());
    // Deflate with a window of 2^windowBits bytes, the level field 0 that
    // zlib gives run-length matching, and the check value that makes the
    // two bytes a multiple of 31.
    unsigned header = (Z_DEFLATED + ((static_cast<unsigned>(windowBits) - 8) << 4)) << 8;
    header += 31 - header % 31;
    PutByte(static_cast<uint8_t>(header >> 8));
    PutByte(static_cast<uint8_t>(header));
  }
  ~IdatWriter() {
    if (zlibReady_) deflateEnd(&stream_);
  }
  IdatWriter(const IdatWriter&) = delete;
  IdatWriter& operator=(const IdatWriter&) = delete;

  void Write(std::span<const uint8_t> data) {
    // avail_in is 32 bits wide; a row may in principle be longer.
    constexpr size_t kPiece = size_t{1} << 30;
    while (!data.empty()) {
      size_t n = std::min(data.size(), kPiece);
#if ZEMBO_HAVE_ISAL
      if (quick_) {
        fast_.next_in = const_cast<uint8_t*>(data.data());  // ISA-L does not write through it
        fast_.avail_in = static_cast<uint32_t>(n);
        while (fast_.avail_in != 0) DeflateQuick(false);
      } else
#endif
      {
        adler_ = Adler32(adler_, data.first(n));
        stream_.next_in = const_cast<Bytef*>(data.data());  // zlib does not write through it
        stream_.avail_in = static_cast<uInt>(n);
        while (stream_.avail_in != 0) Deflate(Z_NO_FLUSH);
      }
      data = data.subspan(n);
    }
  }

  void Finish() {
#if ZEMBO_HAVE_ISAL
    if (quick_) {
      fast_.next_in = nullptr;
      fast_.avail_in = 0;
      while (fast_.internal_state.state != ZSTATE_END) DeflateQuick(true);
    } else
#endif
    {
      stream_.next_in = nullptr;
      stream_.avail_in = 0;
      while (Deflate(Z_FINISH) != Z_STREAM_END) {
      }
      for (int shift = 24; shift >= 0; shift -= 8) PutByte(static_cast<uint8_t>(adler_ >> shift));
    }
    EmitChunk();
  }

 private:
  // One byte of our own into the zlib stream's output.
  void PutByte(uint8_t value) {
    if (stream_.avail_out == 0) EmitChunk();
    *stream_.next_out++ = value;
    --stream_.avail_out;
  }

  int Deflate(int flush) {
    int result = deflate(&stream_, flush);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
      throw EInvalidGraphic("Cannot compress the image");
    if (stream_.avail_out == 0) EmitChunk();
    return result;
  }

#if ZEMBO_HAVE_ISAL
  void DeflateQuick(bool last) {
    fast_.end_of_stream = last ? 1 : 0;
    fast_.flush = NO_FLUSH;
    const int result = isal_deflate(&fast_);
    ClearUpperVectorHalves();
    if (result != COMP_OK) throw EInvalidGraphic("Cannot compress the image");
    if (fast_.avail_out == 0) EmitChunk();
  }
#endif

  void EmitChunk() {
#if ZEMBO_HAVE_ISAL
    size_t used = buffer_.size() - (quick_ ? fast_.avail_out : stream_.avail_out);
#else
    size_t used = buffer_.size() - stream_.avail_out;
#endif
    if (used != 0) PutChunk(out_, "IDAT", std::span(buffer_.data(), used));
#if ZEMBO_HAVE_ISAL
    if (quick_) {
      fast_.next_out = buffer_.data();
      fast_.avail_out = static_cast<uint32_t>(buffer_.size());
    } else
#endif
    {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
    }
  }

  TStream& out_;
  bool quick_;
  std::vector<uint8_t> buffer_;
  z_stream stream_{};
  bool zlibReady_ = false;
  uint32_t adler_ = 1;
#if ZEMBO_HAVE_ISAL
  isal_zstream fast_{};
  std::vector<uint8_t> levelBuffer_;
#endif
};

uint8_t Widen5(unsigned c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }
uint8_t Widen6(unsigned c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }

// One bitmap row as PNG samples, without the filter byte.
void ConvertRow(const TBitmap& bitmap, ColourType colour, const uint8_t* src, uint8_t* dst,
                size_t rowBytes) {
  const size_t width = static_cast<size_t>(bitmap.Width());
  switch (bitmap.PixelFormat()) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
      // Packed indices are laid out as PNG wants them, high bits first. The
      // row's padding bits are cleared so the same pixels always give the same file.
      std::copy_n(src, rowBytes, dst);
      size_t usedBits = (width * static_cast<size_t>(bitmap.BitsPerPixel())) % 8;
      if (usedBits != 0) dst[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits));
      return;
    }
    case TPixelFormat::pf15bit:
      for (size_t x = 0; x < width; ++x, src += 2, dst += 3) {
        unsigned v = src[0] | (src[1] << 8);
        dst[0] = Widen5((v >> 10) & 31);
        dst[1] = Widen5((v >> 5) & 31);
        dst[2] = Widen5(v & 31);
      }
      return;
    case TPixelFormat::pf16bit:
      for (size_t x = 0; x < width; ++x, src += 2, dst += 3) {
        unsigned v = src[0] | (src[1] << 8);
        dst[0] = Widen5((v >> 11) & 31);
        dst[1] = Widen6((v >> 5) & 63);
        dst[2] = Widen5(v & 31);
      }
      return;
    case TPixelFormat::pf24bit:
      for (size_t x = 0; x < width; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
      return;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
    case TPixelFormat::pfCustom:
      if (colour == ColourType::RGBA) {
        for (size_t x = 0; x < width; ++x, src += 4, dst += 4) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = src[3];
        }
      } else {
        for (size_t x = 0; x < width; ++x, src += 4, dst += 3) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
      }
      return;
  }
}

// The highest palette index any pixel uses.
unsigned HighestIndex(const TBitmap& bitmap) {
  const int bits = bitmap.BitsPerPixel();
  const int32_t width = bitmap.Width();
  const unsigned mask = (1u << bits) - 1;
  unsigned highest = 0;
  for (int32_t y = 0; y < bitmap.Height() && highest < mask; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    if (bits == 8) {
      highest = std::max<unsigned>(highest, *std::max_element(row, row + width));
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      size_t bit = static_cast<size_t>(x) * bits;
      unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
      highest = std::max(highest, index);
    }
  }
  return highest;
}

// Whether entry i of the palette is the grey i·255/(2^bits − 1) for every
// index the depth can address, so the image is a grey image of that depth.
bool IsGreyRamp(const TPaletteEntries& palette, int bits) {
  const unsigned levels = 1u << bits;
  if (palette.size() < levels) return false;
  for (unsigned i = 0; i < levels; ++i) {
    unsigned grey = i * 255 / (levels - 1);
    const TPaletteEntry& e = palette[i];
    if (e.peRed != grey || e.peGreen != grey || e.peBlue != grey) return false;
  }
  return true;
}

}  // namespace

void WritePNG(const TBitmap& bitmap, TStream& out, TPNGEffort effort) {
  if (bitmap.Empty()) throw EInvalidGraphic("Cannot write an empty image");
  // The picture may have just been read with ISA-L's inflate.
  ClearUpperVectorHalves();

  const TPixelFormat format = bitmap.PixelFormat();
  const auto width = static_cast<uint32_t>(bitmap.Width());
  const auto height = static_cast<uint32_t>(bitmap.Height());

  ColourType colour = ColourType::RGB;
  int depth = 8;
  std::vector<uint8_t> plte;
  if (IsIndexed(format)) {
    depth = bitmap.BitsPerPixel();
    const TPaletteEntries& palette = bitmap.Palette();
    if (IsGreyRamp(palette, depth)) {
      colour = ColourType::Grey;
    } else {
      colour = ColourType::Palette;
      // PLTE may not hold more entries than the depth can address; indices
      // past the palette's end read as black, and PLTE must cover them.
      size_t entries = std::min(palette.size(), size_t{1} << depth);
      if (entries < (size_t{1} << depth))
        entries = std::max<size_t>(entries, HighestIndex(bitmap) + 1);
      plte.reserve(entries * 3);
      for (size_t i = 0; i < entries; ++i) {
        TPaletteEntry e = i < palette.size() ? palette[i] : TPaletteEntry{};
        plte.insert(plte.end(), {e.peRed, e.peGreen, e.peBlue});
      }
    }
  } else if ((format == TPixelFormat::pf32bit || format == TPixelFormat::pfDevice ||
              format == TPixelFormat::pfCustom) &&
             bitmap.HasAlpha()) {
    colour = ColourType::RGBA;
  }

  const size_t channels = colour == ColourType::RGBA ? 4 : colour == ColourType::RGB ? 3 : 1;
  const size_t rowBytes = (static_cast<size_t>(width) * channels * depth + 7) / 8;

  out.WriteBuffer(kSignature.data(), static_cast<int64_t>(kSignature.size()));
  std::vector<uint8_t> header;
  PutUint32(header, width);
  PutUint32(header, height);
  header.insert(header.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colour), 0, 0, 0});
  PutChunk(out, "IHDR", header);
  if (!plte.empty()) PutChunk(out, "PLTE", plte);

  IdatWriter idat(out, effort, uint64_t{rowBytes + 1} * height);
  const bool trueColour = colour == ColourType::RGB || colour == ColourType::RGBA;
  const bool quick = effort == TPNGEffort::quick;
  std::optional<TPngRowFilter> filter;
  if (trueColour && !quick) filter.emplace(rowBytes, channels);
  std::vector<uint8_t> raw(filter ? 0 : rowBytes + 1, kNone);
  std::vector<uint8_t> above(quick && trueColour ? rowBytes : 0, 0);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    // Thorough: the filter takes the row where it keeps its rows.
    if (filter) {
      ConvertRow(bitmap, colour, bitmap.ScanLine(y), filter->NextRow(), rowBytes);
      idat.Write(filter->Filter());
      continue;
    }
    ConvertRow(bitmap, colour, bitmap.ScanLine(y), raw.data() + 1, rowBytes);
    // Differences of palette indices mean nothing, so filters seldom pay for
    // themselves there (grey images here are palette images too); those rows
    // go in as they are.
    if (!trueColour) {
      idat.Write(raw);
    } else {
      // Quick: every row takes the difference from the row above, which
      // costs one subtraction a byte and suits photographs nearly as well
      // as the best choice per row.
      raw[0] = kUp;
      for (size_t i = 0; i < rowBytes; ++i) {
        const uint8_t value = raw[i + 1];
        raw[i + 1] = static_cast<uint8_t>(value - above[i]);
        above[i] = value;
      }
      idat.Write(raw);
    }
  }
  idat.Finish();

  PutChunk(out, "IEND", {});
}

std::vector<uint8_t> EncodePNG(const TBitmap& bitmap, TPNGEffort effort) {
  TMemoryStream stream;
  WritePNG(bitmap, stream, effort);
  return stream.TakeBytes();
}

}  // namespace zembo
