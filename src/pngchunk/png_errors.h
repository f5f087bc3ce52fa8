// The PNG object's exception classes and their fixed texts. They derive from
// the platform's base exception, not from the invalid-graphic class.
#pragma once

#include <string>

#include "platform/exceptions.h"

namespace zembo {

// The general PNG error; the graphic throws it for a palette index that has no entry.
class EPngError : public Exception {
 public:
  using Exception::Exception;
  // ClassName is what callers print and what the front-end test compares, so each class returns
  // its own name exactly.
  const char* ClassName() const override { return "EPngError"; }
};
// Thrown when the eight signature bytes are short or wrong.
class EPNGInvalidFileHeader : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGInvalidFileHeader"; }
};
// Thrown when no bytes remain where a chunk's length should start.
class EPngUnexpectedEnd : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPngUnexpectedEnd"; }
};
// Thrown when the first chunk's type is not IHDR.
class EPNGIHDRNotFirst : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGIHDRNotFirst"; }
};
// Thrown for a critical chunk type that no chunk class handles.
class EPNGUnknownCriticalChunk : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGUnknownCriticalChunk"; }
};
// Thrown when loading stops with no IDAT chunk loaded.
class EPNGNoImageData : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGNoImageData"; }
};
class EPngInvalidCRC : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPngInvalidCRC"; }
};
class EPngInvalidIHDR : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPngInvalidIHDR"; }
};
class EPNGSizeExceeds : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGSizeExceeds"; }
};
class EPNGUnknownCompression : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGUnknownCompression"; }
};
class EPNGUnknownInterlace : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGUnknownInterlace"; }
};
class EPNGInvalidPalette : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGInvalidPalette"; }
};
class EPNGMissingMultipleIDAT : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGMissingMultipleIDAT"; }
};
class EPNGZLIBError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGZLIBError"; }
};
class EPNGOutMemory : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGOutMemory"; }
};
// Thrown by RequireHeader, and so by PaletteEntry and by drawing, when the first chunk is not a
// header.
class EPNGHeaderNotPresent : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGHeaderNotPresent"; }
};
class EPNGInvalidNewSize : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EPNGInvalidNewSize"; }
};

namespace png_strings {
// The front-end test matches this text word for word, so any change to its wording has to be made
// there too.
inline constexpr const char* kInvalidHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains "
    "an invalid header. This file may be corruped, try obtaining it again.";
// Also matched verbatim by the front-end test for a file that holds only the signature.
inline constexpr const char* kUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected "
    "end of the file.";
// The second line, after CR LF, names the rule that failed.
inline constexpr const char* kIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
    "(IHDR chunk is not the first)";
inline constexpr const char* kUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not "
    "be decoded.";
inline constexpr const char* kNoImageData =
    "This \"Portable Network Graphics\" image contains no data.";
inline constexpr const char* kInvalidCRC =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of "
    "data (crc error)";
inline constexpr const char* kInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of "
    "data (ihdr) might be corrupted";
// The 65535 in the text is only the wording of the message.
inline constexpr const char* kSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or "
    "height exceeds the maximum size, which is 65535 pixels length.";
inline constexpr const char* kUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which "
    "could not be decoded.";
inline constexpr const char* kUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be "
    "decoded.";
inline constexpr const char* kInvalidPalette =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* kMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends in a label and a trailing space, so a description appended to it reads after the colon.
inline constexpr const char* kZLIBError =
    "Could not decompress the image because it contains invalid compressed data.\r\n"
    " Description: ";
inline constexpr const char* kOutMemory =
    "Some operation could not be performed because the system is out of resources. Close some "
    "windows and try again.";
// The message that RequireHeader's exception carries.
inline constexpr const char* kHeaderNotPresent =
    "This operation is not valid because the current image contains no valid header.";
inline constexpr const char* kChunksNotCompatible = "The chunks must be compatible to be assigned.";
// The message of the EPngError that PaletteEntry throws.
inline constexpr const char* kNoSuchPaletteEntry = "There is no such palette entry.";
inline constexpr const char* kInvalidNewSize =
    "The new size provided for image resizing is invalid.";
}  // namespace png_strings

// The text zlib's result codes are reported with.
std::string ZLIBErrorDescription(int code);

}  // namespace zembo
