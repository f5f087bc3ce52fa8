#include "platform/jpeg_image.h"

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

const GraphicClass TJPEGImage::Class{"TJPEGImage", &TGraphic::Class,
                                     [] { return std::unique_ptr<TGraphic>(new TJPEGImage); }, nullptr};

TJPEGImage::TJPEGImage() = default;
void TJPEGImage::LoadFromStream(TStream&) { throw EInvalidGraphic("JPEG error"); }
void TJPEGImage::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}
void TJPEGImage::SaveToClipboardFormat(TClipboardData& out) const { bitmap_.SaveToClipboardFormat(out); }
void TJPEGImage::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TJPEGImage::Class)) {
    const auto& other = static_cast<const TJPEGImage&>(source);
    data_ = other.data_;
    bitmap_.Assign(other.bitmap_);
    return;
  }
  TGraphic::Assign(source);
}
bool TJPEGImage::AssignTo(TGraphic& target) const {
  if (!target.InheritsFrom(TBitmap::Class)) return false;
  target.Assign(bitmap_);
  return true;
}
void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) const { canvas.StretchDraw(rect, bitmap_); }

}  // namespace zembo
