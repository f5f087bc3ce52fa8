#include "platform/icon.h"

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

const GraphicClass TIcon::Class{"TIcon", &TGraphic::Class,
                                [] { return std::unique_ptr<TGraphic>(new TIcon); }, nullptr};

TIcon::TIcon() = default;
void TIcon::LoadFromStream(TStream&) { throw EInvalidGraphic("Icon image is not valid"); }
void TIcon::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(fileBytes_.data(), static_cast<int64_t>(fileBytes_.size()));
}
void TIcon::SaveToClipboardFormat(TClipboardData&) const {
  throw EInvalidGraphic("Clipboard does not support Icons");
}
void TIcon::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TIcon::Class)) {
    const auto& icon = static_cast<const TIcon&>(source);
    fileBytes_ = icon.fileBytes_;
    image_.Assign(icon.image_);
    return;
  }
  TGraphic::Assign(source);
}
void TIcon::Draw(TCanvas&, const TRect&) const {}

}  // namespace zembo
