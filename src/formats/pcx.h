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
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TPCXGraphic", "PCX").PlatformReadError().EmptyOnBadHeader().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TPCXGraphic() : TRasterGraphic(kTraits) {}

  // More than 128 bytes from the position; manufacturer 10 or 12, version 0,
  // 2, 3 or 5, encoding 0 or 1.
  static bool RecognizesStream(TStream& stream);
  // False for a manufacturer other than 10 and 205 (screen captures).
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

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

  // How the planes of a row become a bitmap row.
  enum class RowLayout { kPacked, kFourBitPlanes, kColourPlanes };

  // What PrepareImage decided for the rows.
  struct RowPlan {
    RowLayout layout = RowLayout::kPacked;
    bool packed = false;    // run-length encoded
    size_t fullRow = 0;     // bytes of all planes of a row
    int64_t dataEnd = 0;    // stream offset where the pixel data ends
  };

  Header header_;
  RowPlan plan_;
};

}  // namespace zembo
