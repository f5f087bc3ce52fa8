/*
 * Gives the base picture class its default behaviour: saving and assigning fail with exceptions
 * naming the classes involved, loading and saving files go through streams, and progress reports
 * reach an optional handler.
 */
#include "platform/graphic.h"

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

const GraphicClass TGraphic::Class{"TGraphic", nullptr, nullptr, nullptr};

bool GraphicClass::InheritsFrom(const GraphicClass& ancestor) const {
  // The walk starts at this class itself, so every class inherits from itself.
  for (const GraphicClass* c = this; c != nullptr; c = c->parent) {
    if (c == &ancestor) return true;
  }
  return false;
}

void TGraphic::SaveToStream(TStream&) const {
  throw EInvalidGraphicOperation(FormatText("Cannot save a %s", {ClassName()}));
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromFileStream(fileName, stream);
}

void TGraphic::LoadFromFileStream(const std::string&, TStream& stream) { LoadFromStream(stream); }

void TGraphic::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
  stream.Seek(0, TSeekOrigin::soBeginning);
}

void TGraphic::Assign(const TGraphic& source) {
  // The source decides: assigning works only when the source's AssignTo accepts this target, and
  // the base AssignTo refuses every target.
  if (!source.AssignTo(*this)) {
    throw EConvertError(FormatText("Cannot assign a %s to a %s", {source.ClassName(), ClassName()}));
  }
}

bool TGraphic::AssignTo(TGraphic&) const { return false; }

void TGraphic::Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow,
                        const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(*this, stage, percentDone, redrawNow, rect, message);
}

}  // namespace zembo
