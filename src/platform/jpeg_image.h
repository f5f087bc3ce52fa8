// JPEG files, decoded with libjpeg into a 24-bit bitmap (8-bit with a grey
// palette for greyscale files).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/bitmap.h"

namespace zembo {

class TJPEGImage : public TGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TJPEGImage();
  // Decodes at once, so a damaged file fails here with EInvalidGraphic
  // naming libjpeg's complaint.
  void LoadFromStream(TStream& stream) override;
  // Writes the JPEG data as it was read: the bytes from the stream's
  // position to its end.
  void SaveToStream(TStream& stream) const override;
  // The decoded bitmap's clipboard data.
  void SaveToClipboardFormat(TClipboardData& out) const override;
  void Assign(const TGraphic& source) override;
  bool AssignTo(TGraphic& target) const override;

  bool Empty() const override { return bitmap_.Empty(); }
  int32_t Width() const override { return bitmap_.Width(); }
  int32_t Height() const override { return bitmap_.Height(); }

  const TBitmap& Bitmap() const { return bitmap_; }

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) const override;

 private:
  // Never changed once read, so copies of the picture share it.
  std::shared_ptr<const uint8_t> data_;
  size_t dataSize_ = 0;
  TBitmap bitmap_;
};

}  // namespace zembo
