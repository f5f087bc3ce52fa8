// Photo-CD packs are at least three sectors and hold 768 x 512 pictures, far
// more than a fuzzing input; so the input is laid out as a pack:
//   bytes 0-11   the start of sector 0 (overview mark, image count)
//   byte 12      the rotation byte (offset 0xE02)
//   bytes 13-15  the start of sector 1 (image pack mark)
//   byte 16      bit 0: the image data below is repeated to fill the whole
//                picture; bit 1: the pack is cut one byte short of it;
//                bit 2: an overview pack (its 192 x 128 thumbnail decodes
//                sixteen times faster than a Base image)
//   the rest     image data, from where the pack's image starts
// Inputs of other layouts still reach the reader as they are when they are
// shorter than that.
//
// The pixel limit admits the overview's thumbnail and refuses the Base
// image, which takes the same road through the reader at sixteen times the
// cost; so a Base pack is handed over without its image data.
#include <algorithm>
#include <vector>

#include "formats/photocd.h"
#include "fuzz_load.h"
#include "platform/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kFields = 17, kSector = 2048;
  static const bool limited = [] {
    zembo::TReaderLimits limits = zembo::ReaderLimits();
    limits.maxPixels = 192 * 128;
    zembo::SetReaderLimits(limits);
    return true;
  }();
  (void)limited;
  if (size < kFields) return zembo::fuzz::LoadAndWrite(zembo::TPCDGraphic::Class, data, size);
  std::vector<uint8_t> pack(3 * kSector, 0);
  std::copy(data, data + 12, pack.begin());
  pack[0xE02] = data[12];
  std::copy(data + 13, data + 16, pack.begin() + kSector);
  if ((data[16] & 4) != 0) std::copy_n("PCD_OPA", 7, pack.begin());
  const bool overview = std::equal(pack.begin(), pack.begin() + 7, "PCD_OPA");
  if (!overview && 768 * 512 > zembo::ReaderLimits().maxPixels)
    return zembo::fuzz::LoadAndWrite(zembo::TPCDGraphic::Class, std::move(pack));
  pack.resize((overview ? 5 : 96) * kSector, 0);
  const uint8_t* image = data + kFields;
  const size_t imageSize = size - kFields;
  const size_t whole = overview ? 192 * 128 * 3 / 2 : 768 * 512 * 3 / 2;
  if ((data[16] & 1) != 0 && imageSize > 0) {
    const size_t start = pack.size();
    pack.resize(start + whole);
    for (size_t done = 0; done < whole; done += imageSize)
      std::copy(image, image + std::min(imageSize, whole - done), pack.begin() + static_cast<ptrdiff_t>(start + done));
    if ((data[16] & 2) != 0) pack.pop_back();
  } else {
    pack.insert(pack.end(), image, image + imageSize);
  }
  return zembo::fuzz::LoadAndWrite(zembo::TPCDGraphic::Class, std::move(pack));
}
