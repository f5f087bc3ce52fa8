// Kodak Photo-CD packs: one photograph in several resolutions, addressed in
// sectors of 2048 bytes. The reader shows the Base resolution, 768 x 512
// Photo YCC pixels stored uncompressed with chroma at half resolution, turned
// by a quarter turn when the pack says so. An overview pack (a pack of
// thumbnails) shows its first thumbnail, 192 x 128.
#pragma once

#include <cstdint>
#include <memory>

#include "graphic/raster_graphic.h"

namespace zembo {

class TPCDGraphic : public TRasterGraphic {
 public:
  static constexpr TReaderTraits kTraits =
      TReaderTraits("TPCDGraphic", "PCD").PlatformReadError().EmptyOnBadHeader().ImageIndex(2);
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  TPCDGraphic() : TRasterGraphic(kTraits) {}

  // More than 6144 bytes from the position, and "PCD_OPA" at the start or
  // "PCD" at offset 2048.
  static bool RecognizesStream(TStream& stream);
  // Reads the first three sectors. imageIndex chooses the resolution (0 is
  // 192 x 128, each step doubles both sides, 5 at most); an overview pack
  // always describes 192 x 128. Sizes are those of the turned picture.
  // False when neither mark is there.
  bool ParseImageProperties(TStream& stream, uint32_t imageIndex) override;

 protected:
  // Reads the three planes and doubles the chroma ("Preparing...",
  // "Loading data...", "Upsampling...") before the bitmap is made.
  void PrepareImage(TImageLoad& load) override;
  // Converts the rows into the bitmap, turning them as the pack says.
  void DecodeImage(TImageLoad& load) override;

 private:
  // The stored (unturned) size of the image the load reads.
  uint32_t storedWidth_ = 0;
  uint32_t storedHeight_ = 0;
  // Luminance, chroma 1 and chroma 2, each storedWidth_ x storedHeight_;
  // held from PrepareImage to the end of DecodeImage.
  std::unique_ptr<uint8_t[]> planes_;
};

}  // namespace zembo
