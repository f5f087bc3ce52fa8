#include "app/convert.h"

#include <filesystem>
#include <memory>
#include <variant>

#include "app/frontend.h"
#include "gifcontainer/gif_container.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/picture.h"
#include "platform/png_writer.h"
#include "platform/streams.h"

namespace zembo {

namespace {

struct TOutput {
  std::shared_ptr<const TBitmap> bitmap;
  bool png = false;
};

// What goes to the output file: refused with a clear message before
// anything is written.
TOutput OutputFor(const std::string& outputName, TPicture& picture) {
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
  std::shared_ptr<const TBitmap> bitmap;
  if (graphic->InheritsFrom(TGIFContainer::Class)) {
    // Its clipboard data also stores the whole GIF on the clipboard, which
    // only an open clipboard takes: the bitmap it gives the clipboard, the
    // first frame on the logical screen, is taken straight from it.
    bitmap = static_cast<const TGIFContainer&>(*graphic).Bitmap();
  } else {
    TClipboardData data;
    graphic->SaveToClipboardFormat(data);
    if (const auto* held = std::get_if<std::shared_ptr<const TBitmap>>(&data.data)) bitmap = *held;
  }
  if (!bitmap) throw EInvalidGraphic(FormatText("A %s holds no bitmap to write", {graphic->ClassName()}));
  // Neither writer makes a file of no pixels; refused before the output is created.
  if (bitmap->Empty()) throw EInvalidGraphic("Cannot write an empty image");
  return {bitmap, ext == ".png"};
}

void Write(const TOutput& output, TStream& stream) {
  if (output.png)
    WritePNG(*output.bitmap, stream);
  else
    WriteBMP(*output.bitmap, stream);
}

}  // namespace

std::vector<uint8_t> EncodePictureFor(const std::string& outputName, TPicture& picture) {
  TMemoryStream stream;
  Write(OutputFor(outputName, picture), stream);
  return stream.TakeBytes();
}

void RunConvert(const std::string& input, const std::string& output) {
  if (!ExtensionAccepted(input)) throw Exception(kNotGraphicMessage);
  TPicture picture;
  LoadPicture(input, picture);
  const TOutput what = OutputFor(output, picture);
  // The file is written as it is encoded, so no encoded copy of the picture
  // is ever held; a write that fails leaves no partial file behind.
  try {
    TFileStream stream(output, fmCreate);
    Write(what, stream);
    stream.Seek(0, TSeekOrigin::soBeginning);  // flushes, so a full disk is reported here
  } catch (const EFCreateError&) {
    throw;
  } catch (...) {
    // Only a file of our own making: never a device or pipe given as the output.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(FilePath(output), ignored)))
      std::filesystem::remove(FilePath(output), ignored);
    throw;
  }
}

}  // namespace zembo
