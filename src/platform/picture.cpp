/*
 * Keeps one registry of extensions mapped to graphic classes, shared by every picture, and a
 * picture that owns a single graphic. Loading looks up the class for the file's extension, creates
 * a fresh instance, lets it load, and only then replaces the held graphic. The file-name helpers
 * treat the last dot as the start of an extension only when no path delimiter follows it.
 */
#include "platform/picture.h"

#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace zembo {

namespace {
std::vector<TFileFormatEntry>& Formats() {
  // Built on the first call, so the registry exists whenever a registration runs, whatever the
  // order of static initialisation.
  static std::vector<TFileFormatEntry> formats;
  return formats;
}
}  // namespace

std::string AsciiLowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

namespace {
// A dot, or anything after which a dot no longer starts the extension.
const std::string& ExtensionStops() {
  static const std::string stops = std::string(".") + kPathDelimiters;
  return stops;
}
}  // namespace

std::string ExtractFileExt(const std::string& fileName) {
  // Looks for the last dot or delimiter together. If a delimiter comes last, the dot belonged to a
  // directory: "dir.v2/readme" gives "", while "photo.JPG" gives ".JPG".
  size_t dot = fileName.find_last_of(ExtensionStops());
  if (dot == std::string::npos || fileName[dot] != '.') return {};
  return fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
  size_t dot = fileName.find_last_of(ExtensionStops());
  // With no extension, the new one is appended: "readme" and ".txt" give "readme.txt".
  if (dot == std::string::npos || fileName[dot] != '.') return fileName + extension;
  return fileName.substr(0, dot) + extension;
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::SetGraphic(const TGraphic* graphic) {
  if (graphic == nullptr) {
    graphic_.reset();
    return;
  }
  // Creating through the source's own class keeps the copy's dynamic type, and Assign then copies
  // the content into it.
  std::unique_ptr<TGraphic> copy = graphic->ClassType().create();
  copy->Assign(*graphic);
  graphic_ = std::move(copy);
}

TBitmap& TPicture::Bitmap() {
  if (!graphic_ || !graphic_->InheritsFrom(TBitmap::Class)) graphic_ = std::make_unique<TBitmap>();
  return static_cast<TBitmap&>(*graphic_);
}

namespace {

std::unique_ptr<TGraphic> GraphicForFile(const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  // The dot is dropped: "a.png" looks up "png". A name with no extension looks up "", which
  // FindExtension rejects, so the message reads "(.)".
  if (!ext.empty()) ext.erase(0, 1);
  const GraphicClass* graphicClass = TPicture::FindExtension(ext);
  if (graphicClass == nullptr)
    throw EInvalidGraphic(FormatText("Unknown picture file extension (.%s)", {ext}));
  return graphicClass->create();
}

}  // namespace

void TPicture::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TGraphic> graphic = GraphicForFile(fileName);
  graphic->LoadFromFile(fileName);
  // Replaced only after the load succeeds, so a throwing load leaves the previous graphic in
  // place.
  graphic_ = std::move(graphic);
}

void TPicture::LoadFromFileStream(const std::string& fileName, TStream& stream) {
  std::unique_ptr<TGraphic> graphic = GraphicForFile(fileName);
  graphic->LoadFromFileStream(fileName, stream);
  graphic_ = std::move(graphic);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const GraphicClass& graphicClass) {
  // Duplicates are kept; FindExtension's reverse search lets the latest one win.
  Formats().push_back({AsciiLowerCase(extension), description, &graphicClass});
}

void TPicture::UnregisterGraphicClass(const GraphicClass& graphicClass) {
  // Removes every extension registered for that class, not just the first one.
  std::erase_if(Formats(), [&](const TFileFormatEntry& e) { return e.graphicClass == &graphicClass; });
}

const GraphicClass* TPicture::FindExtension(const std::string& extension) {
  if (extension.empty()) return nullptr;
  std::string lower = AsciiLowerCase(extension);
  const auto& formats = Formats();
  for (auto it = formats.rbegin(); it != formats.rend(); ++it)
    if (it->extension == lower) return it->graphicClass;
  return nullptr;
}

const std::vector<TFileFormatEntry>& TPicture::FileFormats() { return Formats(); }
void TPicture::ClearFileFormats() { Formats().clear(); }

}  // namespace zembo
