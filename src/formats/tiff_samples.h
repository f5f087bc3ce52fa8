// TIFF rows whose samples the colour manager cannot take as they are:
// unsigned depths other than 1, 4, 8 and 16 bits, floating-point samples,
// extra samples (alpha, premultiplied or not, and samples to be dropped),
// palettes of more than 256 colours and subsampled YCbCr. Each decoded row
// is turned into 8-bit samples of a layout the colour manager converts, and
// an 8-bit straight alpha row where the picture has alpha.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zembo {

// What a normalised row holds, one byte per sample.
enum class TNormalisedSamples : uint8_t {
  nsGrey,   // grey as stored: white-is-zero stays inverted (the grey palette turns it round)
  nsIndex,  // palette index of at most 8 bits
  nsRGB,    // red, green, blue: RGB, grey with alpha, palettes looked up
  nsCMYK,
  nsYCbCr,  // luma and chroma at full resolution, black and white levels applied
};

struct TSampleLayout {
  uint32_t bits = 8;
  bool floating = false;       // IEEE numbers of 16, 24, 32 or 64 bits
  bool bigEndian = false;      // byte order of samples that are whole bytes
  uint32_t samples = 1;        // per pixel, extra samples included
  uint32_t colourSamples = 1;  // grey and palette 1, RGB and YCbCr 3, CMYK 4
  int32_t alphaSample = -1;    // the sample that is alpha, or none
  bool associatedAlpha = false;
  bool planar = false;
  bool whiteIsZero = false;
  TNormalisedSamples output = TNormalisedSamples::nsGrey;
  // Palette: 16-bit red values of every entry, then green, then blue.
  std::vector<uint16_t> colourMap;
  // YCbCr: chroma subsampling and the black and white levels of Y, Cb, Cr.
  uint32_t subsamplingX = 1;
  uint32_t subsamplingY = 1;
  std::array<float, 6> referenceBlackWhite{0, 255, 128, 255, 128, 255};
};

class TSampleNormaliser {
 public:
  TSampleNormaliser(TSampleLayout layout, uint32_t width);

  uint32_t OutputSamples() const;
  bool HasAlpha() const { return layout_.alphaSample >= 0; }

  // Bytes one decoded row of one plane holds for `pixels` pixels; for
  // subsampled YCbCr a row of data units, which covers subsamplingY rows.
  static uint64_t StoredRowBytes(const TSampleLayout& layout, uint64_t pixels);
  // The normalised colour and alpha rows a normaliser of this width holds.
  static uint64_t BufferBytes(const TSampleLayout& layout, uint64_t width);

  // Normalises one picture row: `planes` holds one row per plane (one for
  // chunky data); `subRow` picks the row within a row of YCbCr data units.
  void Convert(std::span<const uint8_t* const> planes, uint32_t subRow = 0);
  const uint8_t* Colour() const { return colour_.data(); }
  const uint8_t* Alpha() const { return alpha_.data(); }

 private:
  // Sample s of pixel x as an unsigned number of rawMax_ at most; floats
  // are clamped to 0..1 and scaled to rawMax_.
  uint64_t Raw(std::span<const uint8_t* const> planes, uint32_t x, uint32_t s) const;
  void ConvertYCbCr(std::span<const uint8_t* const> planes, uint32_t subRow);

  TSampleLayout layout_;
  uint32_t width_;
  uint64_t rawMax_;
  uint32_t mapEntries_ = 0;
  std::vector<uint8_t> colour_;
  std::vector<uint8_t> alpha_;
};

}  // namespace zembo
