#include "graphic/raster_graphic.h"

#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

const GraphicClass TRasterGraphic::Class{
    "TRasterGraphic", &TBitmap::Class, [] { return std::unique_ptr<TGraphic>(new TRasterGraphic); },
    &TRasterGraphic::RecognizesStream};

bool TRasterGraphic::RecognizesStream(TStream&) { return false; }

bool TRasterGraphic::RecognizesFile(const GraphicClass& readerClass, const std::string& fileName) {
  if (readerClass.recognizesStream == nullptr) return false;
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return readerClass.recognizesStream(stream);
}

void RaiseFormatError(const std::string& message) { throw EInvalidGraphic(message); }

void RaiseFormatErrorFmt(const char* pattern, std::initializer_list<std::string_view> args) {
  throw EInvalidGraphic(FormatText(pattern, args));
}

}  // namespace zembo
