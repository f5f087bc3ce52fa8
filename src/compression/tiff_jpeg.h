// The decoder for JPEG-compressed TIFF strips (Compression 7): each strip is
// a JPEG stream of its own, which may rely on tables kept once for the whole
// image (the JPEGTables field).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compression/decoder.h"

struct jpeg_decompress_struct;

namespace zembo {

// The messages the decoder raises (EGraphicCompression); libjpeg's own
// errors raise EInvalidGraphic "JPEG error #" and libjpeg's message code.
inline constexpr const char* kBogusJPEGTables = "Bogus JPEG tables field.";
inline constexpr const char* kImproperJPEGStripSize = "Improper JPEG strip/tile size.";
inline constexpr const char* kImproperJPEGComponentCount = "Improper JPEG component count.";
inline constexpr const char* kImproperJPEGDataPrecision = "Improper JPEG data precision.";
inline constexpr const char* kImproperJPEGSamplingFactors = "Improper JPEG sampling factors.";
inline constexpr const char* kFractionalJPEGScanline = "Fractional JPEG scanline unsupported.";
// The warning shown when a strip's data ends before its image does.
inline constexpr const char* kJPEGUnexpectedEnd = "JPEG decompression error. Unexpected end of input.";

// What the decoder needs of the image: the reader's image properties, in the
// reader's names. The reader keeps the record alive while the decoder lives
// and moves RowCursor to the first row of each strip before decoding it.
struct TTIFFJPEGProperties {
  uint32_t PixelWidth = 0;
  uint32_t PixelHeight = 0;
  uint32_t RowCursor = 0;
  // Rows per strip (the first of the strip row counts).
  uint32_t RowsPerStrip = 0;
  // Bytes of one decoded row.
  uint32_t RowBytes = 0;
  uint8_t SampleCount = 0;
  uint8_t SampleBits = 0;
  // 1 = samples interleaved, 2 = one plane per sample.
  uint32_t PlaneLayout = 1;
  // The photometric interpretation is YCbCr.
  bool IsYCbCr = false;
  // YCbCrSubsampling, horizontal and vertical; 0 when the file has none.
  uint8_t SubsamplingX = 0;
  uint8_t SubsamplingY = 0;
  // The JPEGTables field, empty when the file has none.
  std::vector<uint8_t> JPEGTableBytes;
};

class TTIFFJPEGDecoder : public TDecoder {
 public:
  explicit TTIFFJPEGDecoder(const TTIFFJPEGProperties* properties);
  ~TTIFFJPEGDecoder() override;
  TTIFFJPEGDecoder(const TTIFFJPEGDecoder&) = delete;
  TTIFFJPEGDecoder& operator=(const TTIFFJPEGDecoder&) = delete;

  // Creates the decompression object and loads the JPEGTables, if any.
  void StartDecoding() override;
  // Decodes one strip of inputSize bytes into outputCount bytes (whole rows
  // of RowBytes), three bytes per pixel, blue first. Leaves source and dest
  // where they were.
  void DecodeBlock(const uint8_t*& source, uint8_t*& dest, int32_t inputSize, int32_t outputCount) override;
  // Frees the decompression object.
  void FinishDecoding() override;
  void EncodeBlock(const uint8_t*, uint8_t*, uint32_t, uint32_t&) override {}

 private:
  struct Session;  // libjpeg's state, kept out of this header
  void Run(void (*step)(jpeg_decompress_struct*, void*), void* context = nullptr);

  const TTIFFJPEGProperties* properties_;
  std::unique_ptr<Session> session_;
  uint16_t samplingX_ = 1;
  uint16_t samplingY_ = 1;
};

}  // namespace zembo
