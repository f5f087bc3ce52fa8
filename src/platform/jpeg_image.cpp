#include "platform/jpeg_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <span>
#include <string>
#include <utility>

// jerror.h depends on the configuration that jpeglib.h pulls in.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

namespace {

// Images with more pixels than this are refused after the header is read and
// before libjpeg or the bitmap allocates anything for them. 2^28 pixels is a
// 16384 × 16384 picture: 768 MiB as a 24-bit bitmap, and up to 2 GiB of
// coefficient buffers while a progressive CMYK file is decoded. Without the
// limit a header of a few dozen bytes could ask for tens of gigabytes.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// libjpeg's own working memory (a progressive file keeps every coefficient
// of the image) is budgeted in proportion to the file: 256 MiB, plus 512
// bytes for each byte of the file, at most 2 GiB. Real files stay far below
// it; a header of a few bytes that claims a huge progressive image fails
// instead of touching gigabytes.
long WorkingMemoryBudget(size_t fileSize) {
  constexpr uint64_t kBase = uint64_t{256} << 20, kMost = uint64_t{2} << 30;
  return static_cast<long>(std::min<uint64_t>(kMost, kBase + 512 * uint64_t{fileSize}));
}

// How libjpeg's errors reach us. libjpeg requires error_exit not to return.
// We leave it with longjmp rather than by throwing: libjpeg is C, built
// without any promise of unwind information, so an exception thrown through
// its frames is not something we can show to be safe. The jump target is set
// in RunStep below and nowhere else.
struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void FailDecode(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
    // libjpeg asks for backing store when its memory budget (below) is spent.
    std::snprintf(err->message, sizeof err->message,
                  "The image needs more working memory than its file can fill");
    std::longjmp(err->jump, 1);
  }
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings after which the picture would be incomplete or garbled. libjpeg
// goes on decoding (grey fill for missing data), but a truncated or damaged
// file must fail with a clear message rather than load half an image. The
// other warnings concern markers and stray bytes between segments (which
// real files have, and which cost no pixels), so they are ignored.
bool LosesImageData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:       // the file ends before the image does
    case JWRN_HIT_MARKER:     // a scan's data ends early
    case JWRN_HUFF_BAD_CODE:  // the entropy-coded data is damaged
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_MUST_RESYNC:    // a restart marker is missing: rows are lost
      return true;
    default:
      return false;
  }
}

void OnMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning; the others are trace output.
  if (level < 0 && LosesImageData(cinfo->err->msg_code)) FailDecode(cinfo);
}

// libjpeg's decompression object together with its error manager. The
// destructor frees everything libjpeg allocated, whichever step failed; it is
// safe even if jpeg_create_decompress never ran or failed, because the
// object starts zeroed and libjpeg only frees through a non-null memory manager.
// Destroying raises no errors, so it needs no jump target.
struct Decompressor {
  Decompressor() {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = FailDecode;
    err.pub.emit_message = OnMessage;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
};

using DecodeStep = void (*)(j_decompress_ptr cinfo, void* context);

// The only place libjpeg's errors jump back to. Every frame between the
// setjmp here and the longjmp in FailDecode (this function, the step, and
// libjpeg's own) holds trivially destructible objects only, so the jump
// skips no destructor. Nothing is read back after the jump, so no local
// needs to be volatile.
bool RunStep(ErrorManager& err, j_decompress_ptr cinfo, DecodeStep step, void* context) {
  if (setjmp(err.jump) != 0) return false;
  step(cinfo, context);
  return true;
}

void Run(Decompressor& jpeg, DecodeStep step, void* context = nullptr) {
  if (!RunStep(jpeg.err, &jpeg.cinfo, step, context))
    throw EInvalidGraphic("JPEG error: " + std::string(jpeg.err.message));
}

struct MemorySource {
  const unsigned char* bytes;
  unsigned long size;
};

TPaletteEntries GreyPalette() {
  TPaletteEntries palette(256);
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<uint8_t>(i);
    palette[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  return palette;
}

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

}  // namespace

const GraphicClass TJPEGImage::Class{"TJPEGImage", &TGraphic::Class,
                                     [] { return std::unique_ptr<TGraphic>(new TJPEGImage); }, nullptr};

TJPEGImage::TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<uint8_t> data = stream.ReadToEnd();

  Decompressor jpeg;
  j_decompress_ptr cinfo = &jpeg.cinfo;
  Run(jpeg, [](j_decompress_ptr c, void*) { jpeg_create_decompress(c); });
  cinfo->mem->max_memory_to_use = WorkingMemoryBudget(data.size());

  // libjpeg reports an empty buffer ("Empty input file") and a missing
  // image itself, so even a zero-byte stream fails with its message.
  MemorySource source{data.data(), static_cast<unsigned long>(data.size())};
  Run(
      jpeg,
      [](j_decompress_ptr c, void* context) {
        auto* s = static_cast<MemorySource*>(context);
        jpeg_mem_src(c, s->bytes, s->size);
        jpeg_read_header(c, TRUE);
      },
      &source);

  uint64_t pixels = uint64_t{cinfo->image_width} * cinfo->image_height;
  if (pixels > kMaxPixels)
    throw EInvalidGraphic("JPEG error: Image is too large (" + std::to_string(cinfo->image_width) +
                          " x " + std::to_string(cinfo->image_height) + " pixels)");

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
      cinfo->out_color_space = JCS_RGB;
      break;
  }
  bool invertedCmyk = cinfo->saw_Adobe_marker;
  Run(jpeg, [](j_decompress_ptr c, void*) { jpeg_calc_output_dimensions(c); });

  TBitmap bitmap;
  bitmap.SetPixelFormat(output == Output::grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
  if (output == Output::grey) bitmap.SetPalette(GreyPalette());
  bitmap.SetSize(static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height));

  // A progressive file is read to its end here, so truncation shows up now.
  Run(jpeg, [](j_decompress_ptr c, void*) { jpeg_start_decompress(c); });

  std::vector<uint8_t> row(size_t{cinfo->output_width} * static_cast<size_t>(cinfo->output_components));
  while (cinfo->output_scanline < cinfo->output_height) {
    auto y = static_cast<int32_t>(cinfo->output_scanline);
    uint8_t* line = bitmap.ScanLine(y);
    // Grey rows are decoded straight into the bitmap; colour rows need reordering.
    JSAMPROW target = output == Output::grey ? line : row.data();
    Run(
        jpeg,
        [](j_decompress_ptr c, void* context) {
          auto rows = static_cast<JSAMPROW>(context);
          if (jpeg_read_scanlines(c, &rows, 1) != 1) ERREXIT(c, JERR_INPUT_EOF);
        },
        target);
    if (output == Output::colour)
      RgbToBgr(row, line);
    else if (output == Output::cmyk)
      CmykToBgr(row, line, invertedCmyk);
  }
  // Reading on to the end-of-image marker also catches damage after the last row.
  Run(jpeg, [](j_decompress_ptr c, void*) { jpeg_finish_decompress(c); });

  data_ = std::move(data);
  bitmap_.Assign(bitmap);
}

void TJPEGImage::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}
void TJPEGImage::SaveToClipboardFormat(TClipboardData& out) const { bitmap_.SaveToClipboardFormat(out); }
void TJPEGImage::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TJPEGImage::Class)) {
    const auto& other = static_cast<const TJPEGImage&>(source);
    data_ = other.data_;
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
