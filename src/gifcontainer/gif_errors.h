// The GIF container's exception class and its fixed texts: the errors that end
// a load or a save, and the warnings a tolerant load reports and goes on.
#pragma once

#include "platform/exceptions.h"

namespace zembo {

// Code that catches EInvalidGraphic also catches GIF load and save failures; the inherited
// constructors take the message text.
class GIFException : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
  // Naming its own class lets a handler that prints ClassName() tell GIF failures apart from other
  // invalid graphics.
  const char* ClassName() const override { return "GIFException"; }
};

namespace gif_strings {

// The picture description and the clipboard format name.
inline constexpr const char* kGIFImage = "GIF Image";

// Errors.
inline constexpr const char* kPrematureEnd = "Premature end of data";
// Thrown by the header load when neither the stream's start nor the 4 bytes after it hold the
// letters of the signature.
inline constexpr const char* kBadSignature = "Invalid GIF signature";
inline constexpr const char* kBadScreenColors = "Invalid number of colors specified in Screen Descriptor";
inline constexpr const char* kBadImageColors = "Invalid number of colors specified in Image Descriptor";
inline constexpr const char* kUnknownExtension = "Unknown extension type";
inline constexpr const char* kBadExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* kExtensionLabelMismatch =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* kBadAppExtensionSize = "Unsupported Application Extension block size";
inline constexpr const char* kInvalidData = "Invalid GIF data";
inline constexpr const char* kCircularTable = "Circular decoder table entry";
inline constexpr const char* kClipboardFailed = "Failed to store GIF on clipboard";
inline constexpr const char* kUnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* kColorNotInTable = "Color not in color table";
inline constexpr const char* kNotSupported = "Object type not supported for operation";
inline constexpr const char* kNoColorTable = "Cannot load image. The GIF file has no colour table.";
inline constexpr const char* kInvalidStreamOperation = "Invalid stream operation";
inline constexpr const char* kUnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* kInvalidDimensions = "Invalid image dimensions";
inline constexpr const char* kNoDIB = "Image has no DIB";

// Warnings.
inline constexpr const char* kUnknownBlockType = "Unknown GIF block type";
// A warning only: the load goes on. It is reported when the byte after the last frame is not the
// trailer, but not when the stream simply ends.
inline constexpr const char* kBadTrailer = "Invalid Image trailer";
// Despite its wording, this is reported when a frame's width or height is zero and the screen's
// size is put in its place.
inline constexpr const char* kExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* kBitBufferUnderRun = "Decoder bit buffer under-run";

// Progress stages.
inline constexpr const char* kLoading = "Loading...";
// A progress stage text, passed to Progress as the message of the starting stage in the same way
// as kLoading.
inline constexpr const char* kSaving = "Saving...";
inline constexpr const char* kRendering = "Rendering...";

}  // namespace gif_strings

}  // namespace zembo
