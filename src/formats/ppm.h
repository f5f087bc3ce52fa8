// Portable bitmaps, grey maps and pixel maps (P1 to P6), plain and raw.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TPPMGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TPPMGraphic", "PPM").InvalidImageName("PBM, PGM or PPM");
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TPPMGraphic() : TRasterGraphic(kTraits) {}

  // "P" and a digit from 1 to 6, with at least 11 bytes from the position.
  static bool RecognizesStream(TStream& stream);
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

  struct Header {
    int magic = 0;          // the digit after "P"
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxValue = 1;  // 1 for bitmaps
  };

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  Header header_;
};

}  // namespace zembo
