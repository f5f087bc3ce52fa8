// Paintshop Pro images: a header, then blocks. The first block describes the
// picture; a palette block gives indexed pictures their colours; the layer
// bank holds the layers, whose channels are planes stored raw, run-length
// packed or deflated. The picture shown is the first raster layer.
#pragma once

#include <cstdint>

#include "graphic/raster_graphic.h"

namespace zembo {

class TPSPGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  // More than 36 bytes from the position, "Paint Shop Pro Image File" in any
  // letter case and a major version of 3 or more.
  static bool RecognizesStream(TStream& stream);
  // The header and the image attributes block; false unless signature and
  // version are as recognition wants them.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  std::string_view ShortName() const override { return "PSP"; }
  bool RaisesPlatformReadError() const override { return true; }
  bool ReportsPreparingStage() const override { return true; }
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  uint16_t compression_ = 0;
  uint64_t rowStride_ = 0;     // bytes of one row of one channel
  uint16_t layerChannels_ = 0;  // channel blocks of the layer shown, which start at the source's position
};

}  // namespace zembo
