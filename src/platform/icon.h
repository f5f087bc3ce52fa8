// Windows icons (.ico): the largest, deepest entry is decoded with its AND mask.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/bitmap.h"

namespace zembo {

class TIcon : public TGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TIcon();
  // Raises EInvalidGraphic "Icon image is not valid" for a damaged file.
  void LoadFromStream(TStream& stream) override;
  // Writes the icon file as it was read.
  void SaveToStream(TStream& stream) const override;
  // Icons cannot go on the clipboard: "Clipboard does not support Icons".
  void SaveToClipboardFormat(TClipboardData& out) const override;
  void Assign(const TGraphic& source) override;

  bool Empty() const override { return image_.Empty(); }
  int32_t Width() const override { return image_.Width(); }
  int32_t Height() const override { return image_.Height(); }
  bool Transparent() const override { return true; }

  // The decoded entry: 32-bit B, G, R, A (alpha from the entry, or from the
  // AND mask: 0 where the mask is set).
  const TBitmap& Image() const { return image_; }

  // Entries stored as PNG files are decoded by a reader above this layer,
  // which installs itself at start-up: it loads the entry's bytes into the
  // bitmap or raises. Without one such entries are refused.
  using TPNGEntryDecoder = void (*)(std::span<const uint8_t> entry, TBitmap& image);
  static void SetPNGEntryDecoder(TPNGEntryDecoder decoder);

 protected:
  // Pixels where the mask is transparent leave the target as it is; 32-bit
  // entries with alpha are blended over the target.
  void Draw(TCanvas& canvas, const TRect& rect) const override;

 private:
  std::vector<uint8_t> fileBytes_;
  TBitmap image_;
};

}  // namespace zembo
