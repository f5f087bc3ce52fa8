#include "compression/tiff_jpeg.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/jpeg_session.h"
#include "platform/limits.h"
#include "platform/messages.h"

namespace zembo {

namespace {

// What libjpeg reads: a piece of memory, the tables or one strip. When it
// wants more than the piece holds, the strip's source warns that the data
// ended early and hands over an end-of-image marker, so that the strip ends
// there and the load goes on.
struct TMemorySource {
  jpeg_source_mgr pub;  // first member: libjpeg hands back a pointer to it
  bool warnAtEnd;
};

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<TMemorySource*>(cinfo->src);
  if (source->warnAtEnd) {
    // Called from within libjpeg: nothing may be thrown through it.
    try {
      ShowWarning("Warning", kJPEGUnexpectedEnd);
    } catch (...) {
    }
  }
  source->pub.next_input_byte = kEndOfImage;
  source->pub.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  if (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
    FillInputBuffer(cinfo);
    return;
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

void Point(TMemorySource& source, const uint8_t* data, size_t size, bool warnAtEnd) {
  source.pub.init_source = InitSource;
  source.pub.fill_input_buffer = FillInputBuffer;
  source.pub.skip_input_data = SkipInputData;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = TermSource;
  source.pub.next_input_byte = data;
  source.pub.bytes_in_buffer = size;
  source.warnAtEnd = warnAtEnd;
}

// The context of the steps that read a header.
struct THeaderStep {
  TMemorySource* source;
  int result;
};

// The context of the step that reads the rows.
struct TRowsStep {
  uint8_t* dest;
  size_t rowBytes;     // the room for each row in dest
  size_t lineBytes;    // what libjpeg writes for one row
  uint8_t* scratch;    // a whole line, when a row has less room
  uint32_t rows;       // rows wanted
  uint32_t rowsRead;
};

}  // namespace

struct TTIFFJPEGDecoder::Session {
  explicit Session(long budget) : jpeg(budget) { jpeg.SetIncompleteDataFails(false); }
  JPEGSession jpeg;
  TMemorySource source{};
};

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TTIFFJPEGProperties* properties) : properties_(properties) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() = default;

// libjpeg's errors end the step and leave the session fit only to be
// destroyed: the next strip would start a fresh session. The user learns
// what libjpeg found wrong, in its words, never its message number.
void TTIFFJPEGDecoder::Run(void (*step)(j_decompress_ptr, void*), void* context) {
  try {
    session_->jpeg.Run(step, context);
  } catch (const EInvalidGraphic& e) {
    session_.reset();
    constexpr std::string_view kPrefix = "JPEG error: ";
    std::string what = e.Message();
    if (what.starts_with(kPrefix)) what.erase(0, kPrefix.size());
    while (!what.empty() && (what.back() == '.' || what.back() == ' ')) what.pop_back();
    throw EInvalidGraphic(FormatText(kJPEGStripUndecodable, {what}));
  }
}

bool TTIFFJPEGDecoder::GivesBlueGreenRed(uint32_t photometric, uint32_t sampleCount, uint32_t planeLayout) {
  if (planeLayout == 2 && sampleCount > 1) return false;
  return photometric == kPhotometricYCbCr || (photometric == kPhotometricRGB && sampleCount == 3);
}

void TTIFFJPEGDecoder::StartDecoding() {
  const TTIFFJPEGProperties& p = *properties_;
  session_.reset();
  session_ = std::make_unique<Session>(JPEGWorkingMemoryBudget(p.JPEGTableBytes.size()));
  samplingX_ = p.SubsamplingX != 0 ? p.SubsamplingX : 1;
  samplingY_ = p.SubsamplingY != 0 ? p.SubsamplingY : 1;
  if (!p.JPEGTableBytes.empty()) {
    // Tables only: they stay with the decompression for every strip.
    Point(session_->source, p.JPEGTableBytes.data(), p.JPEGTableBytes.size(), false);
    THeaderStep header{&session_->source, 0};
    Run(
        [](j_decompress_ptr c, void* context) {
          auto* h = static_cast<THeaderStep*>(context);
          c->src = &h->source->pub;
          h->result = jpeg_read_header(c, FALSE);
        },
        &header);
    if (header.result != JPEG_HEADER_TABLES_ONLY) RaiseCompressionError(kBogusJPEGTables);
  }
}

void TTIFFJPEGDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) {
  inputUsed_ = 0;
  if (!session_) StartDecoding();
  const TTIFFJPEGProperties& p = *properties_;
  Session& s = *session_;
  const size_t inputBytes = inputSize > 0 ? static_cast<size_t>(inputSize) : 0;
  s.jpeg.Info()->mem->max_memory_to_use = JPEGWorkingMemoryBudget(inputBytes + p.JPEGTableBytes.size());

  // Forget the previous strip (the tables stay) and read this one's header.
  Point(s.source, source, inputBytes, true);
  THeaderStep header{&s.source, 0};
  Run(
      [](j_decompress_ptr c, void* context) {
        auto* h = static_cast<THeaderStep*>(context);
        jpeg_abort(reinterpret_cast<j_common_ptr>(c));
        c->src = &h->source->pub;
        h->result = jpeg_read_header(c, TRUE);
      },
      &header);
  inputUsed_ = inputBytes;
  j_decompress_ptr info = s.jpeg.Info();

  // The strip must be what the image says it is.
  uint32_t rows = p.RowCursor < p.PixelHeight ? p.PixelHeight - p.RowCursor : 0;
  if (p.RowsPerStrip != 0) rows = std::min(rows, p.RowsPerStrip);
  if (info->image_width != p.PixelWidth || info->image_height != rows) RaiseCompressionError(kImproperJPEGStripSize);
  // A file without PlanarConfiguration has its samples interleaved.
  const bool planar = p.PlaneLayout == 2;
  const int components = planar ? 1 : p.SampleCount;
  if (info->num_components != components) RaiseCompressionError(kImproperJPEGComponentCount);
  if (info->data_precision != p.SampleBits) RaiseCompressionError(kImproperJPEGDataPrecision);
  const jpeg_component_info* component = info->comp_info;
  bool samplingFits;
  if (!planar) {
    samplingFits = component[0].h_samp_factor == samplingX_ && component[0].v_samp_factor == samplingY_;
    for (int i = 1; i < info->num_components; ++i)
      samplingFits = samplingFits && component[i].h_samp_factor == 1 && component[i].v_samp_factor == 1;
  } else {
    samplingFits = component[0].h_samp_factor == 1 && component[0].v_samp_factor == 1;
  }
  if (!samplingFits) RaiseCompressionError(kImproperJPEGSamplingFactors);

  // The colour space comes from the photometric interpretation, not from
  // libjpeg's guess: strips written for TIFF carry no JFIF marker and number
  // their components 1, 2, 3, which libjpeg takes for YCbCr whatever they
  // hold. Only YCbCr, RGB and Adobe's YCCK are converted; every other image
  // gets its samples as stored.
  const bool bgr = GivesBlueGreenRed(p.Photometric, p.SampleCount, p.PlaneLayout);
  bool inverted = false;
  if (bgr) {
    info->jpeg_color_space = p.Photometric == kPhotometricYCbCr ? JCS_YCbCr : JCS_RGB;
    info->out_color_space = JCS_EXT_BGR;
  } else if (info->num_components == 4 && info->saw_Adobe_marker) {
    // Adobe's writers store CMYK inverted, and YCCK when the marker says so.
    inverted = true;
    info->jpeg_color_space = info->Adobe_transform == 2 ? JCS_YCCK : JCS_CMYK;
    info->out_color_space = JCS_CMYK;
  } else {
    info->jpeg_color_space = JCS_UNKNOWN;
    info->out_color_space = JCS_UNKNOWN;
  }
  Run([](j_decompress_ptr c, void*) { jpeg_start_decompress(c); });

  if (p.RowBytes == 0 || outputCount < 0 || static_cast<uint32_t>(outputCount) % p.RowBytes != 0) {
    Run([](j_decompress_ptr c, void*) { jpeg_abort_decompress(c); });
    RaiseCompressionError(kFractionalJPEGScanline);
  }
  TRowsStep step{dest, p.RowBytes, size_t{info->output_width} * static_cast<size_t>(info->output_components),
                 nullptr, static_cast<uint32_t>(outputCount) / p.RowBytes, 0};
  std::vector<uint8_t> scratch;
  if (step.lineBytes > step.rowBytes) {
    // Rows narrower than libjpeg's lines get what fits.
    if (step.lineBytes > ReaderLimits().maxWorkingBytes) RaiseCompressionError(kImproperJPEGStripSize);
    scratch.resize(step.lineBytes);
    step.scratch = scratch.data();
  }
  Run(
      [](j_decompress_ptr c, void* context) {
        auto* r = static_cast<TRowsStep*>(context);
        while (r->rowsRead < r->rows && c->output_scanline < c->output_height) {
          uint8_t* row = r->dest + size_t{r->rowsRead} * r->rowBytes;
          JSAMPROW line = r->scratch != nullptr ? r->scratch : row;
          if (jpeg_read_scanlines(c, &line, 1) != 1) break;
          if (r->scratch != nullptr) std::memcpy(row, r->scratch, r->rowBytes);
          ++r->rowsRead;
        }
        // Finishing wants every line read; fewer wanted ends the strip here.
        if (c->output_scanline == c->output_height)
          jpeg_finish_decompress(c);
        else
          jpeg_abort_decompress(c);
      },
      &step);
  if (inverted) {
    const size_t used = std::min(step.lineBytes, step.rowBytes);
    for (uint32_t r = 0; r < step.rowsRead; ++r) {
      uint8_t* row = dest + size_t{r} * step.rowBytes;
      for (size_t i = 0; i < used; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
  }
}

void TTIFFJPEGDecoder::FinishDecoding() { session_.reset(); }

}  // namespace zembo
