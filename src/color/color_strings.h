// The colour manager's error texts. graphic/graphic_strings.h includes them
// with the rest of the framework's texts.
#pragma once

namespace zembo::strings {

inline constexpr const char* kIndexedNotSupported =
    "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* kNoConversionMethod = "Color conversion failed. Could not find a proper method.";
inline constexpr const char* kInvalidBitsPerSample =
    "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* kSampleCountMismatch =
    "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* kInvalidSubsampling = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char* kVerticalSubsampling =
    "Vertical subsampling value must be <= horizontal subsampling value.";

}  // namespace zembo::strings
