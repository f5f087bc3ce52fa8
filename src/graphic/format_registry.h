// The file format registry: which graphic class reads which extension, how
// formats are described, and which reader claims a file by its content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphic.h"

namespace zembo {

class TStream;

// Descriptive traits of a format, stored and not consulted. Bit = ordinal.
enum TFormatTrait : uint8_t {
  trAnimation = 1 << 0,
  trLayers = 1 << 1,
  trSeveralImages = 1 << 2,
  trRaster = 1 << 3,
  trVector = 1 << 4,
};
using TFormatTraits = uint8_t;

struct TClassEntry {
  const GraphicClass* graphicClass = nullptr;
  std::string description;
  int32_t count = 0;  // extension entries that refer to this class entry
};

struct TExtensionEntry {
  std::string extension;  // without its dot, as registered
  std::string description;
  TFormatTraits traits = 0;
  TClassEntry* classEntry = nullptr;
};

class TFileFormatList {
 public:
  TFileFormatList() = default;
  ~TFileFormatList();
  TFileFormatList(const TFileFormatList&) = delete;
  TFileFormatList& operator=(const TFileFormatList&) = delete;

  // Removes every class from the platform picture registry and empties both lists.
  void Clear();
  // Position of the extension (ASCII case-insensitive); -1 when empty or absent.
  int IndexOfExtension(const std::string& extension) const;
  // Position of exactly that class (no inheritance); -1 when absent.
  int IndexOfClass(const GraphicClass& readerClass) const;

  // Opens the file for reading, denying writers, and asks ClassFromStream.
  const GraphicClass* ClassFromContent(const std::string& fileName) const;
  // The first reader class, in class-list order, that recognises the stream; nullptr when none.
  const GraphicClass* ClassFromStream(TStream& stream) const;

  // Raises EInvalidGraphic "Attempt to register %s twice." when the extension
  // is registered already and replace is false.
  void RegisterExtension(const std::string& extension, const std::string& commonDescription,
                         const std::string& ownDescription, TFormatTraits traits, bool replace,
                         const GraphicClass& readerClass);
  // Removes one extension, or with an empty extension the whole class.
  void UnregisterExtension(const std::string& extension, const GraphicClass& readerClass);

  const std::vector<std::unique_ptr<TClassEntry>>& Classes() const { return classes_; }
  const std::vector<std::unique_ptr<TExtensionEntry>>& Extensions() const { return extensions_; }

 private:
  TClassEntry& AttachClass(const GraphicClass& readerClass, const std::string& commonDescription);
  void ReleaseClassEntry(TClassEntry* entry);

  std::vector<std::unique_ptr<TClassEntry>> classes_;
  std::vector<std::unique_ptr<TExtensionEntry>> extensions_;
};

// The single registry, alive between the graphic framework's initialisation and finalisation.
TFileFormatList& FormatRegistry();
bool FormatRegistryExists();
// Used by the unit initialisation and finalisation only (app/units.h).
void CreateFormatRegistry();
void DestroyFormatRegistry();

}  // namespace zembo
