#include "platform/bmp_codec.h"

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

void ReadBitmapFile(TStream&, TBitmap&) { throw EInvalidGraphic("Bitmap image is not valid"); }
void ReadDIB(std::span<const uint8_t>, TBitmap&, bool) { throw EInvalidGraphic("Bitmap image is not valid"); }
std::vector<uint8_t> EncodeBMP(const TBitmap&) { return {}; }

}  // namespace zembo
