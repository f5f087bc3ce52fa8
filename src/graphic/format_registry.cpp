/*
 * Keeps the process-wide registry as two lists: extension entries, each pointing at a class entry,
 * and class entries that count how many extensions refer to them. Registering attaches or reuses a
 * class entry and passes the extension, its chosen description and the class on to the platform
 * picture registry. Unregistering lowers the count, and at zero removes the class entry and
 * unregisters the class from the platform. Content lookup walks the class list in order and asks
 * each raster reader's test. The single instance sits behind a static pointer that is created and
 * destroyed explicitly.
 */
#include "graphic/format_registry.h"

#include <algorithm>

#include "graphic/graphic_strings.h"
#include "graphic/raster_graphic.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace zembo {

namespace {

std::unique_ptr<TFileFormatList>& TheRegistry() {
  // A function-local static, so the pointer exists before first use; it stays null until
  // CreateFormatRegistry.
  static std::unique_ptr<TFileFormatList> registry;
  return registry;
}

}  // namespace

TFileFormatList::~TFileFormatList() { Clear(); }

void TFileFormatList::Clear() {
  for (const auto& entry : classes_) TPicture::UnregisterGraphicClass(*entry->graphicClass);
  classes_.clear();
  extensions_.clear();
}

int TFileFormatList::IndexOfExtension(const std::string& extension) const {
  if (extension.empty()) return -1;
  // Both sides are lowered for each comparison, so "PNG" finds an entry registered as "png"; the
  // first match wins.
  std::string lower = AsciiLowerCase(extension);
  for (size_t i = 0; i < extensions_.size(); ++i)
    if (AsciiLowerCase(extensions_[i]->extension) == lower) return static_cast<int>(i);
  return -1;
}

int TFileFormatList::IndexOfClass(const GraphicClass& readerClass) const {
  for (size_t i = 0; i < classes_.size(); ++i)
    if (classes_[i]->graphicClass == &readerClass) return static_cast<int>(i);
  return -1;
}

const GraphicClass* TFileFormatList::ClassFromContent(const std::string& fileName) const {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return ClassFromStream(stream);
}

const GraphicClass* TFileFormatList::ClassFromStream(TStream& stream) const {
  for (const auto& entry : classes_) {
    const GraphicClass& candidate = *entry->graphicClass;
    // The platform's own classes have no content test and are never asked.
    if (!candidate.InheritsFrom(TRasterGraphic::Class) || candidate.recognizesStream == nullptr) continue;
    if (candidate.recognizesStream(stream)) return &candidate;
  }
  return nullptr;
}

TClassEntry& TFileFormatList::AttachClass(const GraphicClass& readerClass,
                                          const std::string& commonDescription) {
  int index = IndexOfClass(readerClass);
  TClassEntry* entry;
  if (index < 0) {
    // A new class entry starts at count 0 with no description; the increment below makes it 1.
    classes_.push_back(std::make_unique<TClassEntry>(TClassEntry{&readerClass, "", 0}));
    entry = classes_.back().get();
  } else {
    entry = classes_[static_cast<size_t>(index)].get();
  }
  // An empty common description keeps the text already stored, so a later registration without
  // text does not erase it.
  if (!commonDescription.empty()) entry->description = commonDescription;
  ++entry->count;
  return *entry;
}

void TFileFormatList::ReleaseClassEntry(TClassEntry* entry) {
  // Destroys the entry, so callers release it only once no extension entry still points at it.
  std::erase_if(classes_, [&](const auto& e) { return e.get() == entry; });
}

void TFileFormatList::RegisterExtension(const std::string& extension,
                                        const std::string& commonDescription,
                                        const std::string& ownDescription, TFormatTraits traits,
                                        bool replace, const GraphicClass& readerClass) {
  if (extension.empty()) return;
  int index = IndexOfExtension(extension);
  TExtensionEntry* extensionEntry;
  if (index < 0) {
    extensions_.push_back(std::make_unique<TExtensionEntry>(
        TExtensionEntry{extension, ownDescription, traits, nullptr}));
    extensionEntry = extensions_.back().get();
    extensionEntry->classEntry = &AttachClass(readerClass, commonDescription);
  } else {
    // Registering again without replace raises and leaves both lists untouched.
    if (!replace) throw EInvalidGraphic(FormatText(strings::kRegisterTwice, {extension}));
    extensionEntry = extensions_[static_cast<size_t>(index)].get();
    TClassEntry* previous = extensionEntry->classEntry;
    // The same class again changes no counts and no description; only the platform registration
    // below is repeated.
    if (previous->graphicClass != &readerClass) {
      extensionEntry->classEntry = &AttachClass(readerClass, commonDescription);
      // Attach first, then release the old entry. For example, moving "tif" from class A (count 1)
      // to class B gives B a count of 1, while A drops to 0 and its entry is destroyed.
      if (--previous->count == 0) ReleaseClassEntry(previous);
    }
  }
  // The extension's own text wins. With an own text of "" and a common text of "JPEG images", the
  // platform gets "JPEG images".
  const std::string& text =
      ownDescription.empty() ? extensionEntry->classEntry->description : ownDescription;
  TPicture::RegisterFileFormat(extension, text, readerClass);
}

void TFileFormatList::UnregisterExtension(const std::string& extension,
                                          const GraphicClass& readerClass) {
  if (!extension.empty()) {
    int index = IndexOfExtension(extension);
    if (index < 0) return;
    auto position = extensions_.begin() + index;
    TClassEntry* classEntry = (*position)->classEntry;
    if (--classEntry->count == 0) {
      TPicture::UnregisterGraphicClass(*classEntry->graphicClass);
      ReleaseClassEntry(classEntry);
    }
    extensions_.erase(position);
    return;
  }
  int classIndex = IndexOfClass(readerClass);
  if (classIndex < 0) return;
  TClassEntry* classEntry = classes_[static_cast<size_t>(classIndex)].get();
  // Walks backwards so that erasing does not shift the indices still to visit. It stops early once
  // the count shows that no more extensions refer to the entry.
  for (size_t i = extensions_.size(); i-- > 0 && classEntry->count > 0;) {
    if (extensions_[i]->classEntry != classEntry) continue;
    extensions_.erase(extensions_.begin() + static_cast<std::ptrdiff_t>(i));
    --classEntry->count;
  }
  ReleaseClassEntry(classEntry);
  TPicture::UnregisterGraphicClass(readerClass);
}

TFileFormatList& FormatRegistry() {
  auto& registry = TheRegistry();
  // Raised before CreateFormatRegistry and after DestroyFormatRegistry.
  if (!registry) throw Exception("The file format registry is not initialised");
  return *registry;
}

bool FormatRegistryExists() { return TheRegistry() != nullptr; }

void CreateFormatRegistry() { TheRegistry() = std::make_unique<TFileFormatList>(); }
// Resetting runs the destructor, whose Clear unregisters every class from the platform picture
// registry.
void DestroyFormatRegistry() { TheRegistry().reset(); }

}  // namespace zembo
