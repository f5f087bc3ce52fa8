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

// The messages the decoder raises (EGraphicCompression); data libjpeg
// cannot decode raises EInvalidGraphic with kJPEGStripUndecodable.
inline constexpr const char* kBogusJPEGTables = "Bogus JPEG tables field.";
inline constexpr const char* kImproperJPEGStripSize = "Improper JPEG strip/tile size.";
inline constexpr const char* kImproperJPEGComponentCount = "Improper JPEG component count.";
inline constexpr const char* kImproperJPEGDataPrecision = "Improper JPEG data precision.";
inline constexpr const char* kImproperJPEGSamplingFactors = "Improper JPEG sampling factors.";
inline constexpr const char* kFractionalJPEGScanline = "Fractional JPEG scanline unsupported.";
// libjpeg's own account of what it could not decode goes in the placeholder.
inline constexpr const char* kJPEGStripUndecodable =
    "Cannot load image. A JPEG-compressed strip or tile of the TIFF file cannot be decoded: %s.";
// The warning shown when a strip's data ends before its image does.
inline constexpr const char* kJPEGUnexpectedEnd = "JPEG decompression error. Unexpected end of input.";

// What the decoder needs of the image: the reader's image properties, in the
// reader's names. The reader keeps the record alive while the decoder lives
// and moves RowCursor to the first row of each strip before decoding it.
inline constexpr uint32_t kPhotometricMinIsWhite = 0;
inline constexpr uint32_t kPhotometricMinIsBlack = 1;
inline constexpr uint32_t kPhotometricRGB = 2;
inline constexpr uint32_t kPhotometricSeparated = 5;
inline constexpr uint32_t kPhotometricYCbCr = 6;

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
  // The image's photometric interpretation, as the file gives it: it says
  // which colour space the JPEG data is in (see TTIFFJPEGDecoder).
  uint32_t Photometric = kPhotometricYCbCr;
  // YCbCrSubsampling, horizontal and vertical; 0 when the file has none.
  uint8_t SubsamplingX = 0;
  uint8_t SubsamplingY = 0;
  // The JPEGTables field, empty when the file has none.
  std::vector<uint8_t> JPEGTableBytes;
};

class TTIFFJPEGDecoder : public TDecoder {
 public:
  // Whether the decoded rows of an image with this photometric
  // interpretation, sample count and PlanarConfiguration are blue, green,
  // red (otherwise they hold the image's own samples).
  static bool GivesBlueGreenRed(uint32_t photometric, uint32_t sampleCount, uint32_t planeLayout);

  explicit TTIFFJPEGDecoder(const TTIFFJPEGProperties* properties);
  ~TTIFFJPEGDecoder() override;
  TTIFFJPEGDecoder(const TTIFFJPEGDecoder&) = delete;
  TTIFFJPEGDecoder& operator=(const TTIFFJPEGDecoder&) = delete;

  // Creates the decompression object and loads the JPEGTables, if any.
  void StartDecoding() override;
  // Decodes one strip of inputSize bytes into outputCount bytes (whole rows
  // of RowBytes). Leaves source and dest where they were. What a pixel
  // becomes depends on the image (see GivesBlueGreenRed):
  //   YCbCr, and RGB of three samples, interleaved: three bytes, blue first;
  //   CMYK stored as YCCK: four bytes C, M, Y, K;
  //   anything else (grey, CMYK, RGB with extra samples, one plane of a
  //   planar image): the samples as the JPEG data holds them.
  // CMYK data that carries the inverted-ink marker of the Adobe writers is
  // turned back to plain ink values.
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
