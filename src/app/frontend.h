// The life of the zembo process: dispatch of the one argument, the
// context-menu verb, the load road (content first, then extension) and the
// transfer of the file and its picture to the clipboard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zembo {

class TPicture;

// The front end's own list of extensions, each with its leading dot, one
// after the other. The filter takes these and the format registry's.
extern const char* const GraphicExtensions;

inline constexpr const char* kVerbKey = "*\\shell\\zembo";
inline constexpr const char* kVerbCommandKey = "*\\shell\\zembo\\command";
inline constexpr const char* kVerbLabel = "Zembo to Clipboard";
inline constexpr const char* kRegisteredMessage = "Zembo registered to run in Menu";
inline constexpr const char* kUnregisteredMessage = "Zembo unregistered";
inline constexpr const char* kNotGraphicMessage = "Not a graphic format!";

// The program's exit codes: a refused file is a failure like an error.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Runs the program for its arguments (without argument 0) and answers its
// exit code. Exceptions leave it; the caller's default handler turns them
// into the error box.
int RunZembo(const std::vector<std::string>& args);

void RegisterShellVerb();
void UnregisterShellVerb();

// The format registry's extensions that the filter takes, lower case and
// without their dots, in registration order; empty before the registry exists.
std::vector<std::string> ReaderExtensions();

// The extension filter: the file's extension, lower-cased, occurs in
// GraphicExtensions or in the list of ReaderExtensions written the same way,
// so a leading part of any entry passes; an empty extension never does.
bool ExtensionAccepted(const std::string& fileName);

// Content first (the file format registry), then the picture by extension;
// the file is opened once for both. Returns the file's bytes when it was
// read into memory whole to be decoded (a PNG, JPEG or GIF file within the
// chunk limit: the bytes the clipboard offers as they are), else nothing.
std::shared_ptr<const std::vector<uint8_t>> LoadPicture(const std::string& fileName, TPicture& picture);

// The dropped-file block for the name: DROPFILES, the name, two zero bytes.
// Writes into a locked global block of n + 22 bytes.
void WriteDroppedFileBlock(const std::string& fileName, uint8_t* block);

// Puts the dropped-file list and, when given, the picture on the clipboard,
// and hands over the file's bytes as LoadPicture read them, when it did.
void CopyToClipboard(const std::string& fileName, TPicture* picture,
                     std::shared_ptr<const std::vector<uint8_t>> fileBytes = nullptr);

// Replaces the picture's icon by a 24-bit bitmap of the same size, drawn on
// black. A failure beeps and leaves the picture as it was.
void IconToBitmap(TPicture& picture);

}  // namespace zembo
