/*
 * Wraps stb_image for the benchmarks. LoadWithStbImage decodes a file and frees it at once,
 * answering empty or stb_image's reason for refusing it. LoadRgbWithStbImage keeps the pixels for
 * the caller.
 */
#include "stb_loader.h"

#include <benchmark/benchmark.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace zembo::bench {

std::string LoadWithStbImage(const std::string& path) {
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 0);
  if (pixels == nullptr) return stbi_failure_reason();
  benchmark::DoNotOptimize(pixels);
  stbi_image_free(pixels);
  return {};
}

bool LoadRgbWithStbImage(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height) {
  int n = 0;
  // Asking for 3 channels makes stb_image convert any input to RGB, so the copy below is exactly
  // width × height × 3 bytes.
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &n, 3);
  if (pixels == nullptr) return false;
  rgb.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(pixels);
  return true;
}

}  // namespace zembo::bench
