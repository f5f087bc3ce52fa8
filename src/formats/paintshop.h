// Paintshop Pro images: a header, then blocks. The first block describes the
// picture; a palette block gives indexed pictures their colours; the layer
// bank holds the layers, whose channels are planes stored raw, run-length
// packed or deflated. The picture shown is the one the file shows: its own
// full-size composite where it stores one, else its visible raster layers
// laid over each other.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graphic/raster_graphic.h"

namespace zembo {

class TPSPGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TPSPGraphic", "PSP").PlatformReadError().PreparingStage();
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TPSPGraphic() : TRasterGraphic(kTraits) {}

  // More than 36 bytes from the position, "Paint Shop Pro Image File" in any
  // letter case and a major version of 3 or more.
  static bool RecognizesStream(TStream& stream);
  // The header and the image attributes block; false unless signature and
  // version are as recognition wants them.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  void PrepareImage(TImageLoad& load) override;
  void DecodeImage(TImageLoad& load) override;

 private:
  // A picture to lay on the canvas: a raster layer, or the file's composite.
  struct TLayerPlan {
    int64_t channels = 0;  // stream offset of its first channel block
    uint16_t channelCount = 0;
    uint16_t compression = 0;
    // Where its stored pixels lie on the canvas, and their size.
    int64_t left = 0, top = 0;
    uint32_t width = 0, height = 0;
    uint8_t opacity = 255;
    bool hasTransparency = false;  // a transparency channel among its channels
    bool composite = false;        // the file's own composite picture
    // The layer's mask, where it has one in use.
    bool masked = false;
    int64_t maskLeft = 0, maskTop = 0;
    uint32_t maskWidth = 0, maskHeight = 0;
  };

  uint64_t StrideOf(uint32_t width) const;
  // Where the channel for each plane (as below) lies and how many bytes it
  // can give; the first channel for a plane counts.
  struct TChannelSpot {
    bool present = false;
    int64_t dataAt = 0;  // stream offset of its packed data
    uint64_t compressedLength = 0;
    uint64_t wanted = 0;
  };
  static constexpr size_t kPlanes = 6;
  std::array<TChannelSpot, kPlanes> LocateChannels(TByteSource& source, const TLayerPlan& layer);
  // Reads the planes of one layer into planes (colour channels 0 to 3, then
  // transparency, then the mask); a plane its channels do not fill is left
  // short, and what is missing reads as zero.
  void ReadLayerPlanes(TByteSource& source, const TLayerPlan& layer, std::vector<std::vector<uint8_t>>& planes);
  void DecodeWholeLayer(TImageLoad& load);
  void CompositeLayers(TImageLoad& load);

  uint16_t compression_ = 0;
  std::vector<TLayerPlan> layers_;  // bottom first
  // One opaque layer that covers the canvas goes straight into a bitmap of
  // the file's own pixel format.
  bool whole_ = false;
  TPaletteEntries palette_;  // the palette block's colours, for laying indexed layers
};

}  // namespace zembo
