// Silicon Graphics images: grey, grey with alpha, RGB and RGBA pictures of 8-
// or 16-bit samples, each channel in a plane of its own, rows stored from
// the bottom up, verbatim or run-length encoded.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TSGIGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TSGIGraphic", "SGI").InvalidImageName("sgi, bw or rgb(a)").PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TSGIGraphic() : TRasterGraphic(kTraits) {}

  // More than 512 bytes from the position; magic 474, 1 or 2 bytes per
  // sample, dimension 1 to 3.
  static bool RecognizesStream(TStream& stream);
  // False when the magic is not 474.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  struct Header {
    uint16_t magic = 0;
    uint8_t storage = 0;
    uint8_t bytesPerSample = 0;
    uint16_t dimension = 0;
    uint16_t xSize = 0, ySize = 0, zSize = 0;
  };

  // What the channels of a file become in the bitmap.
  enum class Mode {
    kGrey8,      // one channel straight into an 8-bit grey bitmap
    kGrey16,     // one channel reduced to 8 bits
    kGreyAlpha,  // grey as red, green and blue, and alpha: 32 bits
    kRGB,        // three channels (and files of five or more: the first three)
    kRGBA,
  };

  Header header_;
  Mode mode_ = Mode::kGrey8;
  unsigned usedChannels_ = 0;  // the channels read from the file
};

}  // namespace zembo
