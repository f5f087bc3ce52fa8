// The picture container: owns one graphic, loads files by extension through
// its registry of file formats.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphic.h"

namespace zembo {

class TBitmap;

struct TFileFormatEntry {
  std::string extension;  // lower case, without the dot
  std::string description;
  const GraphicClass* graphicClass;
};

class TPicture {
 public:
  TPicture();
  ~TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  TGraphic* Graphic() const { return graphic_.get(); }
  // Keeps a graphic of its own: a new instance of the same class, assigned
  // from the given one. nullptr clears the picture.
  void SetGraphic(const TGraphic* graphic);
  // The picture's graphic as a bitmap; replaces any other graphic by a new, empty TBitmap.
  TBitmap& Bitmap();

  // Looks the extension up (newest registration first, case-insensitive),
  // creates that class and lets it load the file. "Unknown picture file
  // extension (.%s)" when nobody registered the extension.
  void LoadFromFile(const std::string& fileName);
  // The same for a file whose bytes the stream holds (see
  // TGraphic::LoadFromFileStream).
  void LoadFromFileStream(const std::string& fileName, TStream& stream);

  // The registry of extensions shared by all pictures.
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 const GraphicClass& graphicClass);
  static void UnregisterGraphicClass(const GraphicClass& graphicClass);
  // Newest registration of the extension (no dot), or nullptr.
  static const GraphicClass* FindExtension(const std::string& extension);
  // In registration order, oldest first.
  static const std::vector<TFileFormatEntry>& FileFormats();
  static void ClearFileFormats();

 private:
  std::unique_ptr<TGraphic> graphic_;
};

// The characters that end a file name's directory or drive part: "/" on
// Linux; "\", "/" and ":" on Windows, which takes both slashes.
#ifdef _WIN32
inline constexpr const char* kPathDelimiters = "\\/:";
#else
inline constexpr const char* kPathDelimiters = "/";
#endif

// The extension as the platform defines it: from the last "." to the end,
// provided no path delimiter follows that dot; otherwise empty.
std::string ExtractFileExt(const std::string& fileName);
// The file name with its extension replaced (the platform's change-extension rule).
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);
std::string AsciiLowerCase(std::string text);

}  // namespace zembo
