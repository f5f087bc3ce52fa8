// ZSoft Paintbrush images and the word processor screen captures that share
// their layout: 1-, 2-, 4- and 8-bit indexed pictures, 16 colours in four bit
// planes, and 24-bit colour in three planes, stored as they are or
// run-length encoded.
#pragma once

#include <array>
#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TPCXGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  // More than 128 bytes from the position; manufacturer 10 or 12, version 0,
  // 2, 3 or 5, encoding 0 or 1.
  static bool RecognizesStream(TStream& stream);
  // False for a manufacturer other than 10 and 205 (screen captures).
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;
  // A header that parses false leaves the bitmap empty, without an error.
  void LoadFromStream(TStream& stream) override;

 private:
  struct Header {
    uint8_t manufacturer = 0;
    uint8_t version = 0;
    uint8_t encoding = 0;
    uint8_t bitsPerPixel = 0;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t dpiX = 0, dpiY = 0;
    std::array<uint8_t, 48> palette{};
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
    uint16_t paletteInfo = 0;
  };

  void LoadImage(TStream& stream);

  Header header_;
};

}  // namespace zembo
