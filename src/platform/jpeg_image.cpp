#include "platform/jpeg_image.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/jpeg_session.h"
#include "platform/large_pages.h"
#include "platform/limits.h"
#include "platform/streams.h"

// jerror.h depends on the configuration that jpeglib.h (in jpeg_session.h) pulls in.
#include <jerror.h>

namespace zembo {

namespace {

// Where libjpeg takes its data from: the stream's bytes where they lie when
// the stream holds them in memory (the picture then keeps them, shared with
// the stream, without a copy), else the stream read in chunks as the
// decoder asks for them. The chunks land one after another in the buffer
// that the picture keeps as its data, so each byte is read once and decoded
// while it is fresh. A stream that ends early, in memory or not, is met as
// libjpeg's own sources meet it: a warning (which fails the load) and an
// end-of-image marker in place of the data.
class TStreamSource {
 public:
  explicit TStreamSource(TStream& stream) : stream_(stream), shared_(stream.SharedBytes()) {
    source_.init_source = [](j_decompress_ptr) {};
    source_.fill_input_buffer = Fill;
    source_.skip_input_data = Skip;
    source_.resync_to_restart = jpeg_resync_to_restart;
    source_.term_source = [](j_decompress_ptr) {};
    if (shared_) {
      const auto start = static_cast<size_t>(std::clamp<int64_t>(stream.Position(), 0, std::ssize(*shared_)));
      whole_ = std::span<const uint8_t>(*shared_).subspan(start);
      size_ = whole_.size();
      // As if read: the position ends where reading the stream would leave it.
      stream.Seek(0, TSeekOrigin::soEnd);
    } else {
      size_ = static_cast<size_t>(std::max<int64_t>(0, stream.Remaining()));
      kept_ = std::make_shared_for_overwrite<uint8_t[]>(size_);
      AskForLargePages(kept_.get(), size_);
    }
  }
  TStreamSource(const TStreamSource&) = delete;
  TStreamSource& operator=(const TStreamSource&) = delete;

  void Attach(j_decompress_ptr cinfo) { cinfo->src = &source_; }

  // Bytes of the file: the stream's length from its position.
  size_t Size() const { return size_; }
  // Bytes the decoder has not taken yet, whether read or not.
  size_t BytesLeft() const { return source_.bytes_in_buffer + (size_ - handedOut_); }
  // What the stream threw while the decoder read it, which the load throws
  // again in place of libjpeg's read error.
  std::exception_ptr Failure() const { return failure_; }

  // The bytes as read, to keep: the rest of the stream is read first (past
  // the end-of-image marker, say), as the load reads the stream to its end.
  std::pair<std::shared_ptr<const uint8_t>, size_t> TakeBytes() {
    if (shared_) return {std::shared_ptr<const uint8_t>(shared_, whole_.data()), whole_.size()};
    while (handedOut_ < size_) {
      const int64_t n = stream_.Read(kept_.get() + handedOut_, static_cast<int64_t>(size_ - handedOut_));
      if (n <= 0) break;
      handedOut_ += static_cast<size_t>(n);
    }
    return {std::shared_ptr<const uint8_t>(kept_, kept_.get()), handedOut_};
  }

  // After a failed load: the position at the end, as after a good one.
  void SkipToEnd() {
    if (!shared_ && !failure_) stream_.Seek(0, TSeekOrigin::soEnd);
  }

 private:
  static constexpr size_t kChunkBytes = 64 * 1024;

  static boolean Fill(j_decompress_ptr cinfo) {
    auto* self = reinterpret_cast<TStreamSource*>(cinfo->src);
    const size_t n = self->NextChunk();
    if (self->failure_) ERREXIT(cinfo, JERR_FILE_READ);
    if (n == 0) {
      if (self->handedOut_ == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
      WARNMS(cinfo, JWRN_JPEG_EOF);
      self->source_.next_input_byte = kEndOfImage;
      self->source_.bytes_in_buffer = sizeof kEndOfImage;
    }
    return TRUE;
  }

  static void Skip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    if (count <= 0) return;
    while (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
      count -= static_cast<long>(source->bytes_in_buffer);
      source->bytes_in_buffer = 0;
      Fill(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
  }

  // Hands the decoder the next bytes; 0 at the end of the data. Called from
  // within libjpeg, which must not be left by an exception: what the stream
  // throws is kept for the load to throw.
  size_t NextChunk() noexcept {
    size_t n = 0;
    if (shared_) {
      n = size_ - handedOut_;
      source_.next_input_byte = whole_.data() + handedOut_;
    } else if (handedOut_ < size_) {
      try {
        const int64_t read =
            stream_.Read(kept_.get() + handedOut_, static_cast<int64_t>(std::min(kChunkBytes, size_ - handedOut_)));
        n = read > 0 ? static_cast<size_t>(read) : 0;
      } catch (...) {
        failure_ = std::current_exception();
        return 0;
      }
      // A stream shorter than it said ends the data here.
      if (n == 0) size_ = handedOut_;
      source_.next_input_byte = kept_.get() + handedOut_;
    }
    source_.bytes_in_buffer = n;
    handedOut_ += n;
    return n;
  }

  static constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

  jpeg_source_mgr source_{};  // libjpeg hands back a pointer to it
  TStream& stream_;
  std::shared_ptr<const std::vector<uint8_t>> shared_;
  std::span<const uint8_t> whole_;
  std::shared_ptr<uint8_t[]> kept_;
  size_t size_ = 0;
  size_t handedOut_ = 0;
  std::exception_ptr failure_;
};

TPaletteEntries GreyPalette() {
  TPaletteEntries palette(256);
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<uint8_t>(i);
    palette[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  return palette;
}

// libjpeg-turbo writes blue-green-red rows itself, straight into the bitmap;
// a plain libjpeg writes red-green-blue, which is then reordered.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kBitmapColourSpace = JCS_EXT_BGR;
constexpr bool kColourRowsNeedReordering = false;
#else
constexpr J_COLOR_SPACE kBitmapColourSpace = JCS_RGB;
constexpr bool kColourRowsNeedReordering = true;
#endif

void RgbToBgr(std::span<const uint8_t> rgb, uint8_t* bgr) {
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    bgr[i] = rgb[i + 2];
    bgr[i + 1] = rgb[i + 1];
    bgr[i + 2] = rgb[i];
  }
}

uint8_t Scale255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// Four-component files carry ink amounts. Files with an Adobe marker store
// them inverted (0 is full ink), as Photoshop writes them; libjpeg hands the
// values over as stored, so the colour is then simply C·K, M·K, Y·K. Files
// without the marker store ink the usual way round.
void CmykToBgr(std::span<const uint8_t> cmyk, uint8_t* bgr, bool inverted) {
  for (size_t i = 0, o = 0; i + 3 < cmyk.size(); i += 4, o += 3) {
    unsigned c = cmyk[i], m = cmyk[i + 1], y = cmyk[i + 2], k = cmyk[i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgr[o] = Scale255(y, k);
    bgr[o + 1] = Scale255(m, k);
    bgr[o + 2] = Scale255(c, k);
  }
}

// The least a scan of Huffman-coded data can hold: every 8 x 8 block of every
// component takes at least a code for its DC difference and one for its AC
// coefficients (the end of block at the least), each at least a bit long.
// Arithmetic coding has no such floor: its data can be far smaller.
bool DataCanFillOneScan(j_decompress_ptr cinfo, size_t bytesLeft) {
  if (cinfo->arith_code) return false;
  uint64_t blocks = 0;
  for (int i = 0; i < cinfo->num_components; ++i)
    blocks += uint64_t{cinfo->comp_info[i].width_in_blocks} * cinfo->comp_info[i].height_in_blocks;
  return uint64_t{bytesLeft} * 8 >= 2 * blocks;
}

// Decoded rows held in bands of a megabyte until the picture is
// allocated; each band is released once it is copied into the picture, so
// the two together never take much more than the picture.
class TRowBands {
 public:
  explicit TRowBands(size_t rowBytes)
      : rowBytes_(rowBytes), rowsPerBand_(std::max<size_t>(1, kBandBytes / std::max<size_t>(1, rowBytes))) {}

  // Row y, in decoding order (each row once, from the top).
  uint8_t* Row(size_t y) {
    const size_t band = y / rowsPerBand_;
    if (band == bands_.size()) bands_.emplace_back(rowsPerBand_ * rowBytes_);
    return bands_[band].data() + (y % rowsPerBand_) * rowBytes_;
  }

  void MoveInto(TBitmap& bitmap) {
    const auto height = static_cast<size_t>(bitmap.Height());
    for (size_t band = 0; band < bands_.size(); ++band) {
      for (size_t y = band * rowsPerBand_; y < std::min(height, (band + 1) * rowsPerBand_); ++y)
        std::memcpy(bitmap.ScanLine(static_cast<int32_t>(y)), bands_[band].data() + (y % rowsPerBand_) * rowBytes_,
                    rowBytes_);
      std::vector<uint8_t>().swap(bands_[band]);
    }
  }

 private:
  static constexpr size_t kBandBytes = size_t{1} << 20;
  size_t rowBytes_;
  size_t rowsPerBand_;
  std::vector<std::vector<uint8_t>> bands_;
};

}  // namespace

const GraphicClass TJPEGImage::Class{"TJPEGImage", &TGraphic::Class,
                                     [] { return std::unique_ptr<TGraphic>(new TJPEGImage); }, nullptr};

TJPEGImage::TJPEGImage() = default;

namespace {

// Decodes the data into `picture`, which is left in any state on failure.
void Decode(TStreamSource& source, TBitmap& bitmap) {
  JPEGSession jpeg(JPEGWorkingMemoryBudget(source.Size()));
  j_decompress_ptr cinfo = jpeg.Info();

  // An empty stream fails with libjpeg's "Empty input file", and a missing
  // image with its own message.
  jpeg.Run(
      [](j_decompress_ptr c, void* context) {
        static_cast<TStreamSource*>(context)->Attach(c);
        jpeg_read_header(c, TRUE);
      },
      &source);

  // Pictures beyond the pixel limit are refused after the header is read and
  // before libjpeg or the bitmap allocates anything for them: without it a
  // header of a few dozen bytes could ask for tens of gigabytes of
  // coefficient buffers.
  CheckPixelLimit(cinfo->image_width, cinfo->image_height, "JPEG");

  enum class Output { grey, colour, cmyk } output;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      output = Output::grey;
      cinfo->out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      output = Output::cmyk;
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:
      // YCbCr, RGB, and component layouts libjpeg cannot convert (which it
      // then reports as an unsupported conversion).
      output = Output::colour;
      cinfo->out_color_space = kBitmapColourSpace;
      break;
  }
  bool invertedCmyk = cinfo->saw_Adobe_marker;
  jpeg.Run([](j_decompress_ptr c, void*) { jpeg_calc_output_dimensions(c); });

  // A file of several scans (progressive ones) keeps every coefficient of
  // the picture until its last scan: counted against the working-memory
  // limit before the decoder allocates them, besides the picture itself.
  if (jpeg_has_multiple_scans(cinfo)) {
    uint64_t coefficientBytes = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
      const jpeg_component_info& component = cinfo->comp_info[i];
      auto roundUp = [](uint64_t value, uint64_t step) { return (value + step - 1) / step * step; };
      coefficientBytes += roundUp(component.width_in_blocks, static_cast<uint64_t>(component.h_samp_factor)) *
                          roundUp(component.height_in_blocks, static_cast<uint64_t>(component.v_samp_factor)) *
                          sizeof(JBLOCK);
    }
    CheckWorkingMemory(coefficientBytes, "JPEG");
  }

  const bool multipleScans = jpeg_has_multiple_scans(cinfo);
  // A file of several scans is read to its end here, so truncation shows up
  // now, before the picture is allocated.
  if (multipleScans) jpeg.Run([](j_decompress_ptr c, void*) { jpeg_start_decompress(c); });

  bitmap.SetPixelFormat(output == Output::grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  if (output == Output::grey) bitmap.SetPalette(GreyPalette());
  const auto width = static_cast<int32_t>(cinfo->output_width);
  const auto height = static_cast<int32_t>(cinfo->output_height);
  const size_t rowBytes = size_t{cinfo->output_width} * (output == Output::grey ? 1 : 3);

  // A file of one scan is decoded row by row as its data arrives. When the
  // data left cannot fill the picture, the rows go to bands that grow with
  // the decode, and the picture is allocated only once the decode is done:
  // a tiny file that claims a huge picture then fails on its missing data
  // having cost about as much as its data, not the picture.
  const bool inBands = !multipleScans && !DataCanFillOneScan(cinfo, source.BytesLeft());
  TRowBands bands(rowBytes);
  // Every row is written below before anyone reads it (a failing decode
  // throws the bitmap away), so its memory need not be cleared first.
  if (!inBands) bitmap.SetSizeForOverwrite(width, height);
  if (!multipleScans) jpeg.Run([](j_decompress_ptr c, void*) { jpeg_start_decompress(c); });

  const bool direct = output == Output::grey || (output == Output::colour && !kColourRowsNeedReordering);
  std::vector<uint8_t> row(direct ? 0 : size_t{cinfo->output_width} * static_cast<size_t>(cinfo->output_components));
  while (cinfo->output_scanline < cinfo->output_height) {
    auto y = static_cast<int32_t>(cinfo->output_scanline);
    uint8_t* line = inBands ? bands.Row(static_cast<size_t>(y)) : bitmap.ScanLine(y);
    // Grey rows, and colour rows when libjpeg can order them as the bitmap
    // does, are decoded straight into their place.
    JSAMPROW target = direct ? line : row.data();
    jpeg.Run(
        [](j_decompress_ptr c, void* context) {
          auto rows = static_cast<JSAMPROW>(context);
          if (jpeg_read_scanlines(c, &rows, 1) != 1) ERREXIT(c, JERR_INPUT_EOF);
        },
        target);
    if (direct) continue;
    if (output == Output::colour)
      RgbToBgr(row, line);
    else if (output == Output::cmyk)
      CmykToBgr(row, line, invertedCmyk);
  }
  // Reading on to the end-of-image marker also catches damage after the last row.
  jpeg.Run([](j_decompress_ptr c, void*) { jpeg_finish_decompress(c); });
  if (inBands) {
    bitmap.SetSizeForOverwrite(width, height);
    bands.MoveInto(bitmap);
  }
}

}  // namespace

void TJPEGImage::LoadFromStream(TStream& stream) {
  TStreamSource source(stream);
  TBitmap bitmap;
  try {
    Decode(source, bitmap);
  } catch (...) {
    source.SkipToEnd();
    if (source.Failure()) std::rethrow_exception(source.Failure());
    throw;
  }
  auto [data, size] = source.TakeBytes();
  data_ = std::move(data);
  dataSize_ = size;
  bitmap_.Assign(bitmap);
}

void TJPEGImage::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(data_.get(), static_cast<int64_t>(dataSize_));
}
void TJPEGImage::SaveToClipboardFormat(TClipboardData& out) const { bitmap_.SaveToClipboardFormat(out); }
void TJPEGImage::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TJPEGImage::Class)) {
    const auto& other = static_cast<const TJPEGImage&>(source);
    data_ = other.data_;
    dataSize_ = other.dataSize_;
    bitmap_.Assign(other.bitmap_);
    return;
  }
  TGraphic::Assign(source);
}
bool TJPEGImage::AssignTo(TGraphic& target) const {
  if (!target.InheritsFrom(TBitmap::Class)) return false;
  target.Assign(bitmap_);
  return true;
}
void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) const { canvas.StretchDraw(rect, bitmap_); }

}  // namespace zembo
