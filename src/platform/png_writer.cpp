#include "platform/png_writer.h"

#include "platform/bitmap.h"

namespace zembo {

std::vector<uint8_t> EncodePNG(const TBitmap&) { return {}; }

}  // namespace zembo
