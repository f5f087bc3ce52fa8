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

}  // namespace zembo::bench
