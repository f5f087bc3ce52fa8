#include "app/convert.h"

#include <variant>

#include "app/frontend.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/picture.h"
#include "platform/png_writer.h"
#include "platform/streams.h"

namespace zembo {

std::vector<uint8_t> EncodePictureFor(const std::string& outputName, TPicture& picture) {
  std::string ext = AsciiLowerCase(ExtractFileExt(outputName));
  if (ext != ".png" && ext != ".bmp")
    throw Exception(FormatText("Unknown output file extension (%s): write .png or .bmp", {ext}));
  TGraphic* graphic = picture.Graphic();
  if (graphic == nullptr) throw EInvalidGraphic("The picture is empty");
  // The same bitmap the clipboard receives: icons become 24-bit bitmaps first.
  if (graphic->InheritsFrom(TIcon::Class)) {
    IconToBitmap(picture);
    graphic = picture.Graphic();
  }
  TClipboardData data;
  graphic->SaveToClipboardFormat(data);
  const auto* bitmap = std::get_if<std::shared_ptr<const TBitmap>>(&data.data);
  if (bitmap == nullptr || !*bitmap)
    throw EInvalidGraphic(FormatText("A %s holds no bitmap to write", {graphic->ClassName()}));
  return ext == ".png" ? EncodePNG(**bitmap) : EncodeBMP(**bitmap);
}

void RunConvert(const std::string& input, const std::string& output) {
  if (!ExtensionAccepted(input)) throw Exception(kNotGraphicMessage);
  TPicture picture;
  LoadPicture(input, picture);
  std::vector<uint8_t> bytes = EncodePictureFor(output, picture);
  WriteFileBytes(output, bytes);
}

}  // namespace zembo
