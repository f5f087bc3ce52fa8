// Portable Network Graphics: the first image of the file, inflated from its
// image data chunks, un-filtered, placed by the Adam7 passes when the file is
// interlaced and converted into the bitmap. 16-bit samples become 8 bits;
// RGB with alpha and grey with alpha keep their alpha in a 32-bit bitmap, and
// so do the transparency chunk's palette alphas and key colour (pixels that
// show the grey or RGB key become fully transparent; the key also stays the
// bitmap's transparent colour). Text, time, chromaticity, physical size and
// every other ancillary chunk are skipped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphic/raster_graphic.h"

namespace zembo {

class TLZ77Decoder;

class TPNGGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TPNGGraphic", "PNG").PlatformReadError().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TPNGGraphic() : TRasterGraphic(kTraits) {}

  // More than 8 bytes from the position, starting with the PNG signature.
  static bool RecognizesStream(TStream& stream);
  // The signature, the header chunk and the first gamma chunk (searched up to
  // the end chunk). False, without an error, when the signature or the
  // header chunk is missing or the header gives a size of 0.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

  // Platform colour values (0x00BBGGRR) of the last load: the background
  // chunk's colour (white without one) and the key colour of a tRNS chunk
  // (kNoKeyColor without one).
  static constexpr TColor kNoKeyColor = 0x1FFFFFFF;
  TColor BackgroundColor() const { return backgroundColor_; }
  TColor KeyColor() const { return keyColor_; }

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  struct TChunkHeader {
    uint32_t length = 0;
    uint8_t type[4] = {};
  };
  struct THeader {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0, compression = 0, filter = 0, interlace = 0;
  };

  void ReadChunkHeader(TByteSource& source);
  // The current chunk's data into chunkData_ and its CRC checked; at least
  // `least` bytes, else the invalid-format error.
  void ReadChunkData(TByteSource& source, uint32_t least = 0);
  void SkipChunk(TByteSource& source);
  // Reads the palette, gamma, background and key colour chunks; `apply` is
  // false for those after the image data, which are checked only.
  bool HandleAncillary(TByteSource& source, bool apply);
  // The colour manager, pixel format and grey palette for the header's
  // colour type and depth; answers the pixel stride.
  uint32_t SetUpColors();
  void ReadBackground();
  void ReadKeyColor();
  // Fills count bytes from the image data chunks through the decoder.
  void FeedRow(TByteSource& source, TLZ77Decoder& decoder, uint8_t* dest, size_t count);
  // One decoder call; moves dest and count on by what it produced.
  void Inflate(TLZ77Decoder& decoder, const uint8_t* input, size_t inputSize, uint8_t*& dest, size_t& count);
  void DecodePasses(TByteSource& source, TLZ77Decoder& decoder);
  void ConvertRow(const uint8_t* row, int32_t y, uint8_t pixelMask);
  // Whether the transparency chunk gives the picture alpha; then the colour
  // set-up's bitmap becomes a 32-bit one with alpha.
  bool TransparencyBecomesAlpha() const;
  void UseAlphaBitmap();
  // A row converted as the colour set-up says, then spread into 32-bit
  // pixels with the alpha the transparency chunk gives each one.
  void ConvertRowWithTransparency(const uint8_t* row, uint8_t* target, uint8_t pixelMask);

  THeader header_;
  TChunkHeader chunk_;
  std::vector<uint8_t> chunkData_;
  size_t inputOffset_ = 0;  // bytes of chunkData_ the decoder has taken
  bool colorsSetUp_ = false;
  uint32_t pixelStride_ = 1;
  TColor backgroundColor_ = clWhite;
  TColor keyColor_ = kNoKeyColor;
  // The transparency chunk as stored: alpha of each palette entry, or the
  // grey (one) or red, green, blue (three) key samples at the file's depth.
  std::vector<uint8_t> paletteAlpha_;
  uint16_t keySamples_[3] = {};
  // Set when the transparency becomes alpha: the colour set-up's own pixel
  // format and palette, which rows are converted into first.
  bool transparencyAlpha_ = false;
  TPixelFormat convertedFormat_ = TPixelFormat::pfDevice;
  TPaletteEntries convertedPalette_;
  std::vector<uint8_t> convertedRow_;
  // Bytes followed the end of the deflate stream in the chunk that ended it.
  bool dataAfterStream_ = false;
};

// Loads a PNG file held in memory into image: what icons whose entries are
// stored as PNG install as their entry decoder.
void DecodePNGIconEntry(std::span<const uint8_t> entry, TBitmap& image);

}  // namespace zembo
