// The first byte chooses the road. Even: the rest is a picture loaded from
// a stream, in grey. Odd: the next two bytes split the rest into a picture
// and its palette file, written next to each other and loaded by file name.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "formats/cut.h"
#include "fuzz_load.h"

namespace {

const std::string& ScratchDirectory() {
  static const std::string dir = [] {
    std::string d = "/tmp/zembo-cut-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void LoadPair(const uint8_t* data, size_t size) {
  using namespace zembo;
  if (size < 2) return;
  const size_t rest = size - 2;
  const size_t split = (data[0] | (size_t{data[1]} << 8)) % (rest + 1);
  const uint8_t* picture = data + 2;
  const std::string base = ScratchDirectory() + "/image";
  try {
    WriteFileBytes(base + ".cut", {picture, split});
    WriteFileBytes(base + ".pal", {picture + split, rest - split});
    TCUTGraphic graphic;
    graphic.LoadFromFile(base + ".cut");
    if (!graphic.Empty()) {
      EncodePNG(graphic);
      EncodeBMP(graphic);
    }
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) return zembo::fuzz::LoadAndWrite(zembo::TCUTGraphic::Class, data + 1, size - 1);
  LoadPair(data + 1, size - 1);
  return 0;
}
