// The small converter a user might write with giflib: the first image of a
// GIF file to an 8-bit BMP with its colour table, as zembo-convert writes a
// GIF, so that whole processes can be timed against each other.
//   giflib_convert INPUT.gif OUTPUT.bmp
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void PutLE(std::vector<uint8_t>& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: giflib_convert INPUT.gif OUTPUT.bmp\n");
    return 2;
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    std::fprintf(stderr, "giflib_convert: %s\n", GifErrorString(gif != nullptr ? gif->Error : error));
    return 1;
  }
  const SavedImage& image = gif->SavedImages[0];
  const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
  const uint32_t width = static_cast<uint32_t>(image.ImageDesc.Width);
  const uint32_t height = static_cast<uint32_t>(image.ImageDesc.Height);
  const uint32_t stride = (width + 3) & ~3u;
  const uint32_t colors = map != nullptr ? static_cast<uint32_t>(map->ColorCount) : 0;
  const uint32_t headerSize = 14 + 40 + colors * 4;

  std::vector<uint8_t> header;
  header.push_back('B');
  header.push_back('M');
  PutLE(header, headerSize + stride * height, 4);
  PutLE(header, 0, 4);
  PutLE(header, headerSize, 4);
  PutLE(header, 40, 4);
  PutLE(header, width, 4);
  PutLE(header, height, 4);
  PutLE(header, 1, 2);
  PutLE(header, 8, 2);
  PutLE(header, 0, 4);
  PutLE(header, stride * height, 4);
  PutLE(header, 0, 4);  // no resolution, as zembo-convert writes
  PutLE(header, 0, 4);
  PutLE(header, colors, 4);
  PutLE(header, 0, 4);
  for (uint32_t i = 0; i < colors; ++i) {
    const GifColorType c = map->Colors[i];
    header.insert(header.end(), {c.Blue, c.Green, c.Red, 0});
  }

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  static char buffer[1 << 16];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  const uint8_t padding[3] = {};
  for (uint32_t y = height; written && y-- > 0;) {
    written = std::fwrite(image.RasterBits + size_t{y} * width, 1, width, out) == width &&
              std::fwrite(padding, 1, stride - width, out) == stride - width;
  }
  written = std::fclose(out) == 0 && written;
  DGifCloseFile(gif, &error);
  return written ? 0 : 1;
}
