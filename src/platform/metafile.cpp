#include "platform/metafile.h"

#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

const GraphicClass TMetafile::Class{"TMetafile", &TGraphic::Class,
                                    [] { return std::unique_ptr<TGraphic>(new TMetafile); }, nullptr};

TMetafile::TMetafile() = default;
void TMetafile::LoadFromStream(TStream&) { throw EInvalidGraphic("Metafile is not valid"); }
void TMetafile::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(fileBytes_.data(), static_cast<int64_t>(fileBytes_.size()));
}
void TMetafile::SaveToClipboardFormat(TClipboardData& out) const {
  out.format = CF_ENHMETAFILE;
  out.data = data_;
  out.palette.reset();
}
void TMetafile::Assign(const TGraphic& source) {
  if (source.InheritsFrom(TMetafile::Class)) {
    const auto& other = static_cast<const TMetafile&>(source);
    fileBytes_ = other.fileBytes_;
    data_ = other.data_;
    return;
  }
  TGraphic::Assign(source);
}
void TMetafile::Draw(TCanvas& canvas, const TRect& rect) const { canvas.FillRect(rect, clWhite); }

}  // namespace zembo
