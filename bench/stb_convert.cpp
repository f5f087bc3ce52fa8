// The small converter a user might write instead of zembo-convert:
// stb_image reads the input, stb_image_write writes OUTPUT.png or OUTPUT.bmp.
//   stb_convert INPUT OUTPUT.png|OUTPUT.bmp
#include <cstdio>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stb_convert INPUT OUTPUT.png|OUTPUT.bmp\n");
    return 2;
  }
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load(argv[1], &width, &height, &channels, 0);
  if (pixels == nullptr) {
    std::fprintf(stderr, "stb_convert: %s\n", stbi_failure_reason());
    return 1;
  }
  const size_t length = std::strlen(argv[2]);
  const bool png = length >= 4 && std::strcmp(argv[2] + length - 4, ".png") == 0;
  const int written = png ? stbi_write_png(argv[2], width, height, channels, pixels, width * channels)
                          : stbi_write_bmp(argv[2], width, height, channels, pixels);
  stbi_image_free(pixels);
  return written != 0 ? 0 : 1;
}
