// Silicon Graphics images: grey, grey with alpha, RGB and RGBA pictures of 8-
// or 16-bit samples, each channel in a plane of its own, rows stored from
// the bottom up, verbatim or run-length encoded.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TSGIGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  // More than 512 bytes from the position; magic 474, 1 or 2 bytes per
  // sample, dimension 1 to 3.
  static bool RecognizesStream(TStream& stream);
  // False when the magic is not 474.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;

 private:
  struct Header {
    uint16_t magic = 0;
    uint8_t storage = 0;
    uint8_t bytesPerSample = 0;
    uint16_t dimension = 0;
    uint16_t xSize = 0, ySize = 0, zSize = 0;
  };

  void LoadImage(TStream& stream);

  Header header_;
};

}  // namespace zembo
