// Photoshop images: the flattened composite picture that follows the layers
// of a file. Channels are stored as planes one after another, raw or packed
// with PackBits row by row; bitmap, grey, indexed and duotone pictures take
// their first channel, RGB, Lab and multichannel ones three, CMYK four. The
// channel after those is the picture's transparency only where the file says
// the merged picture has one; other extra channels (saved selections, spot
// colours) are not part of the picture.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TPSDGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TPSDGraphic", "PSD").InvalidImageName("PSD or PDD").PlatformReadError().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TPSDGraphic() : TRasterGraphic(kTraits) {}

  // More than 26 bytes from the position; "8BPS" in any letter case and
  // version 1.
  static bool RecognizesStream(TStream& stream);
  // False unless the signature is exactly "8BPS". Leaves the stream after
  // the compression word, at the start of the image data.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  // The planes a row is made of: 1 for bitmap, grey and indexed pictures,
  // 3 or 4 for the others.
  unsigned usedPlanes_ = 0;
  // Whether the plane after the colour planes is the picture's transparency.
  bool alpha_ = false;
  // Bytes of one row of one plane.
  uint64_t planeRowBytes_ = 0;
};

}  // namespace zembo
