// The image memory the header chunk prepares, and the decoding of the image
// data (inflate, the five filters, Adam7) into it.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "graphic/format_errors.h"
#include "platform/byte_order.h"
#include "platform/limits.h"
#include "platform/png_unfilter.h"
#include "platform/streams.h"
#include "pngchunk/chunks.h"
#include "pngchunk/png_chunk_graphic.h"
#include "pngchunk/png_errors.h"

namespace zembo {

namespace {

// Format name passed to the limit checks.
constexpr std::string_view kLimitName = "PNG";
// Also counted in the decoder's working-memory estimate.
constexpr size_t kInputBufferSize = 65535;

// Bits per pixel of the image memory, not of the file. 2-bit samples widen to 4 bits. 16-bit
// single samples keep their high byte in 8 bits. Colour types 2 and 6 are always 24 bits, with
// alpha kept in its own plane. 0 means no image memory.
int ImageBitsPerPixel(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0:
    case 3:
    case 4:
      switch (depth) {
        case 1: case 4: case 8: return depth;
        case 2: return 4;
        case 16: return 8;
        default: return 0;
      }
    case 2:
    case 6:
      return 24;
    default:
      return 0;
  }
}

// Only 1, 4, 8 or 24 arrive here, because PrepareImageMemory returns first when the bits are 0.
TPixelFormat FormatOfBits(int bits) {
  switch (bits) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    default: return TPixelFormat::pf24bit;
  }
}

// Bytes of n unfiltered pixels, without the filter-type byte.
uint64_t RowBytes(uint64_t n, uint8_t colorType, uint8_t depth) {
  // Example: 10 pixels of grey depth 2 take (20 + 7) / 8 = 3 bytes, and 10 pixels of type 6 depth
  // 16 take 80 bytes.
  switch (colorType) {
    case 0: case 3: return (n * depth + 7) / 8;
    case 2: return n * depth * 3 / 8;
    case 4: return n * depth * 2 / 8;
    case 6: return n * depth * 4 / 8;
    default: return 0;
  }
}

// Bytes per whole pixel, at least 1: the left-neighbour distance used by the filters. Example:
// type 6 depth 16 gives 8, type 2 depth 8 gives 3, and type 3 gives 1.
size_t FilterDistance(uint8_t colorType, uint8_t depth) {
  size_t d = 1;
  switch (colorType) {
    case 0: d = depth == 16 ? 2 : 1; break;
    case 2: d = depth * 3 / 8; break;
    case 4: d = depth / 4; break;
    case 6: d = depth / 2; break;
    default: break;
  }
  return std::max<size_t>(d, 1);
}

// Sets pixel x of a packed row of `bits` bits per pixel (1, 4 or 8).
void SetPacked(uint8_t* row, uint32_t x, int bits, uint8_t value) {
  // Packing is most significant bit first.
  if (bits == 8) {
    row[x] = value;
  } else if (bits == 4) {
    // Example: x = 3 is odd, so it sets the low nibble of byte 1.
    int shift = (x & 1) ? 0 : 4;
    row[x / 2] = static_cast<uint8_t>((row[x / 2] & ~(0x0F << shift)) | ((value & 0x0F) << shift));
  } else {
    // Example: x = 2 sets bit 5 of byte 0.
    int shift = 7 - static_cast<int>(x & 7);
    row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~(1 << shift)) | ((value & 1) << shift));
  }
}

// Example: with 2 bits, sample i = 5 starts at bit 10, so it is taken from byte 1 shifted right by
// 4 and masked with 3.
uint8_t GetPacked(const uint8_t* row, uint32_t i, int bits) {
  if (bits == 8) return row[i];
  uint32_t bit = i * bits;
  int shift = 8 - bits - static_cast<int>(bit & 7);
  return static_cast<uint8_t>((row[bit / 8] >> shift) & ((1 << bits) - 1));
}

// Inflates the image data one filtered row at a time. It alternates two row buffers as current and
// prior rows, moves into following IDAT chunks as input runs out, and checks each chunk's CRC. The
// zlib state is owned and released in the destructor.
class TIDATDecoder {
 public:
  TIDATDecoder(TStream& stream, TChunkIHDR& header, TPNGChunkGraphic& owner, uint32_t length)
      : stream_(stream), header_(header), gamma_(owner.GammaTable) {
    static const uint8_t kType[4] = {'I', 'D', 'A', 'T'};
    // The stream is already past the chunk header, so the CRC starts with the type bytes here.
    crc_ = UpdatePNGCRC(kPNGCRCStart, kType, 4);
    uint64_t rowBytes = RowBytes(header.Width, header.ColorType, header.BitDepth);
    // Example: width 1000, type 6, depth 8 gives 4000 row bytes, so 2 × 4001 + 65535 = 73537 bytes
    // are checked.
    CheckWorkingMemory(2 * (rowBytes + 1) + kInputBufferSize, kLimitName);
    filterDistance_ = FilterDistance(header.ColorType, header.BitDepth);
    // Stream position of this chunk's stored CRC.
    dataEnd_ = stream.Position() + length;
    if (inflateInit(&z_) != Z_OK) throw EPNGZLIBError(png_strings::kZLIBError + ZLIBErrorDescription(Z_MEM_ERROR));
    input_.resize(kInputBufferSize);
    // Both rows are sized for the full width plus the filter byte, and Adam7 passes use a prefix.
    // Starting at zero makes the first row's prior row all zeros.
    rows_[0].assign(rowBytes + 1, 0);
    rows_[1].assign(rowBytes + 1, 0);
  }
  ~TIDATDecoder() { inflateEnd(&z_); }
  TIDATDecoder(const TIDATDecoder&) = delete;
  TIDATDecoder& operator=(const TIDATDecoder&) = delete;

  // Only the chunk the data ended in is drained and checked; any later IDAT chunks are not read
  // here.
  void Decode(uint8_t interlaceMethod) {
    if (interlaceMethod == 1)
      DecodeAdam7();
    else
      DecodePlain();
    // The rest of the chunk the data ended in counts for its CRC.
    while (stream_.Position() < dataEnd_) {
      size_t want = static_cast<size_t>(std::min<int64_t>(dataEnd_ - stream_.Position(), kInputBufferSize));
      size_t got = ReadSome(stream_, input_.data(), want);
      // At the end of the stream, CheckCRC finds fewer than 4 bytes and throws.
      if (got == 0) break;
      crc_ = UpdatePNGCRC(crc_, input_.data(), got);
    }
    CheckCRC();
  }

 private:
  void DecodePlain() {
    // n is the row size without the filter byte.
    size_t n = rows_[0].size() - 1;
    for (uint32_t y = 0; y < header_.Height; ++y) {
      uint8_t* row = rows_[current_].data();
      const uint8_t* prior = rows_[1 - current_].data();
      if (!ReadRow(row, n + 1)) return;
      UnfilterPNGRow(row[0], row + 1, prior + 1, filterDistance_, n);
      CopyRow(y, 0, 1, header_.Width, row + 1);
      // The row just decoded becomes the prior row; current_ starts at 1, so the first row goes
      // into rows_[1].
      current_ = 1 - current_;
    }
  }

  void DecodeAdam7() {
    struct Pass { uint32_t row, column, rowStep, columnStep; };
    static constexpr Pass kPasses[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                        {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
    for (const Pass& pass : kPasses) {
      // A pass with no columns, or with no rows because Height is at most its start row, has no
      // data in the stream and reads none.
      if (header_.Width <= pass.column) continue;
      // Example: width 10, pass 2 (column 4, step 8) gives 1 pixel; pass 1 (column 0, step 8)
      // gives 2, at columns 0 and 8.
      uint32_t pixels = (header_.Width + pass.columnStep - pass.column - 1) / pass.columnStep;
      auto n = static_cast<size_t>(RowBytes(pixels, header_.ColorType, header_.BitDepth));
      if (n == 0) continue;
      // The first row of each pass is filtered against a zero row.
      std::fill(rows_[0].begin(), rows_[0].end(), 0);
      std::fill(rows_[1].begin(), rows_[1].end(), 0);
      for (uint32_t y = pass.row; y < header_.Height; y += pass.rowStep) {
        uint8_t* row = rows_[current_].data();
        const uint8_t* prior = rows_[1 - current_].data();
        if (!ReadRow(row, n + 1)) return;
        UnfilterPNGRow(row[0], row + 1, prior + 1, filterDistance_, n);
        CopyRow(y, pass.column, pass.columnStep, pixels, row + 1);
        current_ = 1 - current_;
      }
    }
  }

  // A whole filtered row, or false when the data ends first: a part row is
  // not shown, and rows not read keep the zeroed image memory.
  bool ReadRow(uint8_t* out, size_t count) {
    // Once the zlib stream has ended, no further rows are read.
    if (ended_) return false;
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(count);
    while (z_.avail_out > 0) {
      // Input is used up at the chunk's end, so the next chunk must be an IDAT; NextChunk also
      // checks this chunk's CRC.
      if (z_.avail_in == 0 && stream_.Position() >= dataEnd_) NextChunk();
      if (z_.avail_in == 0) {
        // Never reads past the chunk's data into its CRC.
        size_t want = static_cast<size_t>(std::min<int64_t>(dataEnd_ - stream_.Position(), kInputBufferSize));
        size_t got = ReadSome(stream_, input_.data(), want);
        // The stream ended, so avail_out stays above 0 and the row counts as incomplete.
        if (got == 0) break;
        crc_ = UpdatePNGCRC(crc_, input_.data(), got);
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      int result = inflate(&z_, Z_NO_FLUSH);
      // A preset dictionary cannot be given here, and asking again would
      // never progress: it fails like damaged data.
      if (result < 0 || result == Z_NEED_DICT)
        throw EPNGZLIBError(png_strings::kZLIBError + ZLIBErrorDescription(result));
      // The row is still complete if its last bytes came with the stream end, since the result
      // depends only on avail_out.
      if (result == Z_STREAM_END) {
        ended_ = true;
        break;
      }
    }
    return z_.avail_out == 0;
  }

  // Example: an IEND arriving while rows are still needed throws the missing-IDAT error.
  void NextChunk() {
    CheckCRC();
    uint8_t header[8] = {};
    size_t got = ReadSome(stream_, header, 8);
    std::string type;
    for (size_t i = 4; i < got && header[i] != 0; ++i) type += static_cast<char>(header[i]);
    if (got < 8 || type != "IDAT") throw EPNGMissingMultipleIDAT(png_strings::kMissingMultipleIDAT);
    crc_ = UpdatePNGCRC(kPNGCRCStart, header + 4, 4);
    // The next data end comes from the new header, and its CRC restarts with its type bytes.
    dataEnd_ = stream_.Position() + GetBE32(header);
  }

  // Expects the stream to sit right after a chunk's data.
  void CheckCRC() {
    uint8_t stored[4] = {};
    size_t got = ReadSome(stream_, stored, 4);
    if (got < 4 || (crc_ ^ 0xFFFFFFFFu) != GetBE32(stored)) throw EPngInvalidCRC(png_strings::kInvalidCRC);
  }

  // Puts `pixels` pixels of an unfiltered row at columns start, start + step, ...
  // of image row y. Every write stays inside the image row and its planes.
  void CopyRow(uint32_t y, uint32_t start, uint32_t step, uint32_t pixels, const uint8_t* data) {
    TBitmap& image = header_.Image();
    // An image without memory (0 bits per pixel) takes nothing, but its rows are still read, so
    // the CRCs are checked.
    if (image.Empty() || y >= static_cast<uint32_t>(image.Height())) return;
    const uint8_t type = header_.ColorType, depth = header_.BitDepth;
    const int bits = header_.BitsPerPixel();
    uint8_t* dib = image.ScanLine(static_cast<int32_t>(y));
    const size_t bpr = header_.BytesPerRow();
    // Low-byte rows use the image's row stride, so the same offsets index both.
    uint8_t* low = header_.LowBytePlane().empty() ? nullptr : header_.LowBytePlane().data() + y * bpr;
    uint8_t* alpha = header_.AlphaPlane().empty() ? nullptr
                                                  : header_.AlphaPlane().data() + size_t{y} * header_.Width;
    const auto& g = gamma_;
    for (uint32_t i = 0; i < pixels; ++i) {
      const uint32_t x = start + i * step;
      // RGB samples are reordered to B, G, R, and both the high and low bytes pass through gamma.
      // Alpha is copied without gamma.
      if ((type == 2 || type == 6) && (depth == 8 || depth == 16)) {
        const size_t channels = type == 2 ? 3 : 4, size = depth / 8;
        const uint8_t* p = data + size_t{i} * channels * size;
        for (int c = 0; c < 3; ++c) {  // blue, green, red from R, G, B
          const uint8_t* s = p + (2 - c) * size;
          dib[size_t{x} * 3 + c] = g[s[0]];
          if (size == 2 && low) low[size_t{x} * 3 + c] = g[s[1]];
        }
        // For depth 16, only the high byte of alpha is kept.
        if (type == 6 && alpha) alpha[x] = p[3 * size];
      } else if ((type == 0 || type == 3) && (depth == 1 || depth == 4 || depth == 8)) {
        // Index and packed grey samples are copied unchanged, because gamma reaches them through
        // the colour table.
        SetPacked(dib, x, bits, GetPacked(data, i, depth));
      } else if ((type == 0 || type == 3) && depth == 2) {
        uint8_t v = GetPacked(data, i, 2);
        // A grey 2-bit sample spreads over the whole 16-entry ramp.
        SetPacked(dib, x, 4, type == 3 ? v : static_cast<uint8_t>(5 * v));
      } else if (type == 0 && depth == 16) {
        // The high byte indexes the 256-entry grey ramp; the low byte goes to its plane without
        // gamma.
        dib[x] = data[2 * size_t{i}];
        if (low) low[x] = data[2 * size_t{i} + 1];
      } else if (type == 4 && depth == 8) {
        dib[x] = data[2 * size_t{i}];
        if (alpha) alpha[x] = data[2 * size_t{i} + 1];
      } else if (type == 4 && depth == 16) {
        dib[x] = data[4 * size_t{i}];
        if (low) low[x] = data[4 * size_t{i} + 1];
        if (alpha) alpha[x] = data[4 * size_t{i} + 2];
      } else {
        // Leaves the rest of this row untouched.
        return;  // outside the table: the image memory stays as prepared
      }
    }
  }

  TStream& stream_;
  TChunkIHDR& header_;
  // Refers to the owner's gamma table, not a copy of it.
  const std::array<uint8_t, 256>& gamma_;
  z_stream z_{};
  uint32_t crc_ = 0;
  int64_t dataEnd_ = 0;
  size_t filterDistance_ = 1;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> rows_[2];
  int current_ = 1;
  bool ended_ = false;
};

}  // namespace

// --- TChunkIHDR ----------------------------------------------------------------

TChunkIHDR::TChunkIHDR(TPNGChunkGraphic& owner) : TChunk(owner), image_(std::make_unique<TBitmap>()) {}

// The copy gets its own bitmap, filled by Assign from the source, and copies of the planes.
TChunkIHDR::TChunkIHDR(const TChunkIHDR& other)
    : TChunk(other),
      Width(other.Width),
      Height(other.Height),
      BitDepth(other.BitDepth),
      ColorType(other.ColorType),
      CompressionMethod(other.CompressionMethod),
      FilterMethod(other.FilterMethod),
      InterlaceMethod(other.InterlaceMethod),
      image_(std::make_unique<TBitmap>()),
      bitsPerPixel_(other.bitsPerPixel_),
      hasColorTable_(other.hasColorTable_),
      bytesPerRow_(other.bytesPerRow_),
      alpha_(other.alpha_),
      lowBytes_(other.lowBytes_) {
  image_->Assign(*other.image_);
}

// Same as CloneAs: copy, then repoint the owner.
std::unique_ptr<TChunk> TChunkIHDR::Clone(TPNGChunkGraphic& owner) const {
  auto copy = std::make_unique<TChunkIHDR>(*this);
  copy->SetOwner(owner);
  return copy;
}

// Bytes beyond the first 13 are ignored. Depth, colour type and filter method are not refused
// here; a combination ImageBitsPerPixel does not know gives no image memory.
bool TChunkIHDR::LoadFromStream(TStream& stream, const std::string& type, uint32_t length) {
  TChunk::LoadFromStream(stream, type, length);
  if (data_.size() < 13) throw EPngInvalidIHDR(png_strings::kInvalidIHDR);
  Width = GetBE32(data_.data());
  Height = GetBE32(data_.data() + 4);
  BitDepth = data_[8];
  ColorType = data_[9];
  CompressionMethod = data_[10];
  FilterMethod = data_[11];
  InterlaceMethod = data_[12];
  if (Width > 65535 || Height > 65535) throw EPNGSizeExceeds(png_strings::kSizeExceeds);
  if (CompressionMethod != 0) throw EPNGUnknownCompression(png_strings::kUnknownCompression);
  if (InterlaceMethod > 1) throw EPNGUnknownInterlace(png_strings::kUnknownInterlace);
  // IDAT decoding reads the interlace method from the owner.
  owner_->InterlaceMethod = InterlaceMethod;
  // Replaces any earlier image memory, so a second header starts over.
  PrepareImageMemory();
  return true;
}

void TChunkIHDR::PrepareImageMemory() {
  image_ = std::make_unique<TBitmap>();
  alpha_.clear();
  lowBytes_.clear();
  bitsPerPixel_ = ImageBitsPerPixel(ColorType, BitDepth);
  hasColorTable_ = ColorType == 0 || ColorType == 3 || ColorType == 4;
  // Rows are padded to 4 bytes. Example: width 10 at 4 bits takes 8 bytes, and at 24 bits takes
  // 32.
  bytesPerRow_ = ((uint64_t{static_cast<uint32_t>(bitsPerPixel_)} * Width + 31) / 32) * 4;
  // Limits are checked before anything is allocated.
  CheckPixelLimit(Width, Height, kLimitName);
  const uint64_t alphaBytes = (ColorType == 4 || ColorType == 6) ? uint64_t{Width} * Height : 0;
  const uint64_t lowBytes = BitDepth == 16 ? uint64_t{bytesPerRow_} * Height : 0;
  CheckWorkingMemory(alphaBytes + lowBytes, kLimitName);
  alpha_.assign(alphaBytes, 0);
  lowBytes_.assign(lowBytes, 0);
  // The planes are allocated even here, but the bitmap stays empty.
  if (bitsPerPixel_ == 0) return;  // a combination without image memory

  image_->SetPixelFormat(FormatOfBits(bitsPerPixel_));
  image_->SetSize(static_cast<int32_t>(Width), static_cast<int32_t>(Height));
  if (hasColorTable_) {
    // Example: 4 bits gives 16 entries.
    const size_t entries = size_t{1} << bitsPerPixel_;
    TPaletteEntries palette;
    if (ColorType == 3)
      palette = DefaultPalette(TPixelFormat::pf8bit);  // the halftone palette
    else
      palette = GreyRamp(BitDepth == 16 ? 256 : 1 << BitDepth);
    // Pads the palette or cuts it to the pixel format's size; depth 2 grey builds 4 ramp entries,
    // which are then padded to 16.
    palette.resize(entries);
    image_->SetPalette(std::move(palette));
  }
}

TPaletteEntries TChunkIHDR::GreyRamp(int entries) const {
  // At least 2 entries keeps last at 1 or more. Example: 4 entries give gamma-table indexes 0, 85,
  // 170 and 255.
  TPaletteEntries ramp(static_cast<size_t>(std::max(entries, 2)));
  const int last = static_cast<int>(ramp.size()) - 1;
  for (int i = 0; i <= last; ++i) {
    // Multiply, then divide rounding to nearest.
    uint8_t v = owner_->GammaTable[static_cast<size_t>((i * 255 + last / 2) / last)];
    ramp[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  return ramp;
}

// Entries beyond the table size are ignored.
void TChunkIHDR::SetColorTable(const TPaletteEntries& palette) {
  if (!hasColorTable_ || image_->Empty()) return;
  TPaletteEntries table = image_->Palette();
  std::copy_n(palette.begin(), std::min(palette.size(), table.size()), table.begin());
  image_->SetPalette(std::move(table));
}

// --- TChunkIDAT ----------------------------------------------------------------

bool TChunkIDAT::LoadFromStream(TStream& stream, const std::string& /*type*/, uint32_t length) {
  TChunkIHDR& header = owner_->RequireHeader();
  // Grey types get a ramp sized to the image bits, so depth 2 gets 16 entries to match the 5 × v
  // spread. Type 3 keeps the palette from PLTE.
  if (header.HasColorTable() && (header.ColorType == 0 || header.ColorType == 4) && header.BitsPerPixel() != 0)
    owner_->SetPalette(header.GreyRamp(1 << header.BitsPerPixel()));
  // Starts at the stream position just after this IDAT's header.
  TIDATDecoder decoder(stream, header, *owner_, length);
  decoder.Decode(owner_->InterlaceMethod);
  // By now the decoder has read this chunk and any following IDAT chunks the data spanned, CRCs
  // included.
  return true;
}

}  // namespace zembo
