// Windows metafiles (.wmf, placeable or plain) and enhanced metafiles (.emf).
// The bytes are kept as they are; the size comes from the header.
#pragma once

#include <memory>

#include "platform/graphic.h"

namespace zembo {

class TMetafile : public TGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }

  TMetafile();
  // Raises EInvalidGraphic "Metafile is not valid" for a damaged file.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  // CF_ENHMETAFILE, no palette.
  void SaveToClipboardFormat(TClipboardData& out) const override;
  void Assign(const TGraphic& source) override;

  bool Empty() const override { return !data_ || data_->bytes.empty(); }
  int32_t Width() const override { return data_ ? data_->width : 0; }
  int32_t Height() const override { return data_ ? data_->height : 0; }

  bool Enhanced() const { return data_ && data_->enhanced; }
  // The file's bytes as loaded (with the placeable header, if there was one).
  const std::vector<uint8_t>& FileBytes() const { return fileBytes_; }
  // The metafile itself: the EMF, or the WMF without its placeable header.
  std::shared_ptr<const TMetafileData> Data() const { return data_; }

 protected:
  // Fills the area white; on Windows GDI then plays the records over it.
  void Draw(TCanvas& canvas, const TRect& rect) const override;

 private:
  std::vector<uint8_t> fileBytes_;
  std::shared_ptr<const TMetafileData> data_;
};

}  // namespace zembo
