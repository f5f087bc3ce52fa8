// Shared body of the harnesses: load the bytes as one graphic class and, when
// that worked, put the result through the writers the clipboard uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/png_writer.h"
#include "platform/streams.h"

namespace zembo::fuzz {

inline constexpr int64_t kLargestWritten = int64_t{1} << 10;

inline int LoadAndWrite(const GraphicClass& graphicClass, TMemoryStream& stream) {
  try {
    std::unique_ptr<TGraphic> graphic = graphicClass.create();
    graphic->LoadFromStream(stream);
    TClipboardData clip;
    try {
      graphic->SaveToClipboardFormat(clip);
    } catch (const Exception&) {
      return 0;  // icons refuse the clipboard
    }
    if (const auto* bitmap = std::get_if<std::shared_ptr<const TBitmap>>(&clip.data)) {
      // Writing out large pictures teaches the harness nothing a small one
      // does not, and would cost most of its time.
      if (*bitmap && !(*bitmap)->Empty() && int64_t{(*bitmap)->Width()} * (*bitmap)->Height() <= kLargestWritten) {
        EncodePNG(**bitmap);
        EncodeBMP(**bitmap);
      }
    }
  } catch (const Exception&) {
    // Damaged input ends in an exception with a message: that is the point.
  }
  return 0;
}

inline int LoadAndWrite(const GraphicClass& graphicClass, const uint8_t* data, size_t size) {
  TMemoryStream stream(data, size);
  return LoadAndWrite(graphicClass, stream);
}

// For a harness that builds the file itself: no second copy of it.
inline int LoadAndWrite(const GraphicClass& graphicClass, std::vector<uint8_t> bytes) {
  TMemoryStream stream(std::move(bytes));
  return LoadAndWrite(graphicClass, stream);
}

}  // namespace zembo::fuzz
