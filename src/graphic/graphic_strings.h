// The fixed texts of the graphic framework: error messages, progress stage
// texts and the format descriptions of the file format registry. The colour
// manager's error texts live below the framework, in color/color_strings.h,
// and come with this header.
#pragma once

#include "color/color_strings.h"

namespace zembo::strings {

// Errors raised by readers and the decoders.
inline constexpr const char* kInvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
// RaiseInvalidColorFormat fills the field with the name it is given, as RaiseInvalidImage does for
// the text above.
inline constexpr const char* kInvalidColorFormat = "Invalid color format in %s file.";
// RaiseStreamReadError fills the field. A reader whose traits ask for the platform read error gets
// the platform's own text instead, because its byte source is given an empty name.
inline constexpr const char* kStreamReadError = "Stream read error in %s file.";
// Carries two fields, so the caller must pass two arguments to FormatText.
inline constexpr const char* kImageNotSupported = "Cannot load image. %s not supported for %s files.";
inline constexpr const char* kCompressionScheme = "The compression scheme is";
inline constexpr const char* kCRCError = "Cannot load image. CRC error found in %s file.";
inline constexpr const char* kCompressionError = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* kExtraCompressedData = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* kInvalidPalette = "Cannot load image. Palette in %s file is invalid.";
// Has no field and names its format itself, so it can be raised through RaiseFormatError as it
// stands.
inline constexpr const char* kUnknownCriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";
// RegisterExtension fills the field with the extension spelled as the caller gave it, not lowered.
inline constexpr const char* kRegisterTwice = "Attempt to register %s twice.";
inline constexpr const char* kLZ77Error = "LZ77 decompression error.";
// This text and the JPEG texts below carry no field and can be passed to RaiseFormatError
// unchanged.
inline constexpr const char* kJPEGEndOfInput = "JPEG decompression error. Unexpected end of input.";
inline constexpr const char* kJPEGStripSize = "Improper JPEG strip/tile size.";
inline constexpr const char* kJPEGComponentCount = "Improper JPEG component count.";
inline constexpr const char* kJPEGDataPrecision = "Improper JPEG data precision.";
inline constexpr const char* kJPEGSamplingFactors = "Improper JPEG sampling factors.";
inline constexpr const char* kJPEGBogusTables = "Bogus JPEG tables field.";
inline constexpr const char* kJPEGFractionalLine = "Fractional JPEG scanline unsupported.";
inline constexpr const char* kWarning = "Warning";

// Progress stages.
inline constexpr const char* kPreparing = "Preparing...";
// LoadImage opens the "Preparing..." stage only when the reader's traits ask for it. It opens
// "Transfering..." for every load, also for an empty picture whose decode step is skipped.
inline constexpr const char* kLoadingData = "Loading data...";
inline constexpr const char* kUpsampling = "Upsampling...";
inline constexpr const char* kTransfering = "Transfering...";

// Format descriptions.
inline constexpr const char* kWindowsBitmaps = "Windows bitmaps";
// A description reaches the platform through RegisterExtension. It uses the extension's own text
// when that is not empty, otherwise its class entry's common text, which a later empty common
// description does not overwrite.
inline constexpr const char* kRLEBitmaps = "Run length encoded Windows bitmaps";
inline constexpr const char* kDIBBitmaps = "Device independant Windows bitmaps";
inline constexpr const char* kWindowsIcons = "Windows icons";
inline constexpr const char* kWindowsMetafiles = "Windows metafiles";
inline constexpr const char* kEnhancedMetafiles = "Windows enhanced meta files";
inline constexpr const char* kJFIFImages = "JFIF images";
// Several extensions registered for one reader class share a single class entry whose count rises
// with each, so these texts can differ per extension while the class keeps one common text.
inline constexpr const char* kJPGImages = "JPG images";
inline constexpr const char* kJPEImages = "JPE images";
inline constexpr const char* kJPEGImages = "JPEG images";
inline constexpr const char* kTruevisionImages = "Truevision images";
inline constexpr const char* kTIFFImages = "Tagged image file format images";
// An own description such as this one is stored in the extension entry and never replaces the
// common text of its class entry.
inline constexpr const char* kMacTIFFImages = "Macintosh TIFF images";
inline constexpr const char* kPCTIFImages = "PC TIF images";
inline constexpr const char* kGFIFaxImages = "GFI fax images";
inline constexpr const char* kEPSImages = "Encapsulated Postscript images";
inline constexpr const char* kPCXImages = "ZSoft Paintbrush images";
inline constexpr const char* kWordScreenCaptures = "Word 5.x screen capture images";
inline constexpr const char* kRLAImages = "Alias/Wavefront images";
inline constexpr const char* kSGIImages = "SGI images";
// Extensions that share a reader class keep it registered with the platform until the last of them
// is unregistered and the count reaches zero.
inline constexpr const char* kSGITrueColorImages = "SGI true color images";
inline constexpr const char* kSGITrueColorAlphaImages = "SGI true color images with alpha";
inline constexpr const char* kSGIBlackWhiteImages = "SGI black/white images";
inline constexpr const char* kPhotoshopImages = "Photoshop images";
inline constexpr const char* kPortableMapImages = "Portable map images";
inline constexpr const char* kPortablePixelMapImages = "Portable pixel map images";
// Giving an extension that is already registered to another class with replace moves it, and the
// old class entry is destroyed once its count reaches zero.
inline constexpr const char* kPortableGrayMapImages = "Portable gray map images";
inline constexpr const char* kPortableBitmapImages = "Portable bitmap images";
inline constexpr const char* kAutodeskImages = "Autodesk images";
inline constexpr const char* kKodakPhotoCDImages = "Kodak Photo-CD images";
inline constexpr const char* kCompuServeImages = "CompuServe images";
inline constexpr const char* kHaloImages = "Dr. Halo images";
inline constexpr const char* kPaintshopProImages = "Paintshop Pro images";
// Registering an empty extension does nothing, so a description is only ever used together with an
// extension.
inline constexpr const char* kPortableNetworkGraphicImages = "Portable network graphic images";

}  // namespace zembo::strings
