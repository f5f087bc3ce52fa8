/*
 * Builds photo-like test pictures as binary netpbm bytes, then turns each one into a benchmark
 * input file by running /usr/bin/convert on it. TBenchFiles writes one temporary picture for each
 * recipe and runs convert with the recipe's arguments. It records one error string for each
 * recipe, in recipe order. PathFor later reads that string to either skip the benchmark or hand
 * back the path. The destructor deletes every output path.
 */
#include "bench_files.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/streams.h"

namespace zembo::bench {

namespace {

// The next value of the pictures' generator of pseudo-random numbers.
uint32_t NextRandom(uint32_t& seed) {
  // The unsigned arithmetic wraps modulo 2^32, so a given seed always yields the same sequence and
  // therefore the same picture bytes.
  seed = seed * 1664525u + 1013904223u;
  return seed;
}

// Saturates rather than wraps: -3 becomes 0 and 300 becomes 255.
uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Appends the Areas picture's samples to bytes.
void AppendAreasPhoto(std::vector<uint8_t>& bytes, int width, int height, uint32_t seed) {
  bytes.reserve(bytes.size() + size_t(width) * size_t(height) * 3);
  // The top 4 bits give 0..15, and subtracting 8 centres the noise on -8..7.
  auto noise = [&seed] { return static_cast<int>(NextRandom(seed) >> 28) - 8; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Areas with soft, irregular borders.
      const double area = std::sin(x * 0.0021 + 1.3 * std::sin(y * 0.0017)) +
                          std::cos(y * 0.0029 - 0.7 * std::sin(x * 0.0013));
      // Integer division: at x = width/2 the middle term is 190*x/width = 95.
      int r = 30 + 190 * x / width + static_cast<int>(20 * std::sin(y * 0.003));
      int g = 40 + 170 * y / height;
      int b = 180 - 120 * x / width + 40 * y / height;
      // The area value lies in -2..2. Above 1 the pixel is a flat colour, below 0 it is noisy, and
      // between 0 and 1 it is the plain gradient. The seed advances only in the noisy branch.
      if (area > 1.0) {
        r = 70, g = 110, b = 150;
      } else if (area < 0.0) {
        r += noise(), g += noise(), b += noise();
      }
      bytes.push_back(ClampByte(r));
      bytes.push_back(ClampByte(g));
      bytes.push_back(ClampByte(b));
    }
  }
}

}  // namespace

std::vector<uint8_t> PpmHeader(int width, int height) {
  // For 4000 x 3000 this gives "P6\n4000 3000\n255\n".
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  return {header.begin(), header.end()};
}

std::vector<uint8_t> AreasPhotoRGB(int width, int height, uint32_t seed) {
  std::vector<uint8_t> bytes;
  // Gives the same pixel bytes as AreasPhotoPPM for the same arguments, only without the header.
  AppendAreasPhoto(bytes, width, height, seed);
  return bytes;
}

std::vector<uint8_t> AreasPhotoPPM(int width, int height, uint32_t seed) {
  std::vector<uint8_t> bytes = PpmHeader(width, height);
  AppendAreasPhoto(bytes, width, height, seed);
  return bytes;
}

std::vector<uint8_t> WavyPhotoPPM(int width, int height, uint32_t seed, int noiseBits) {
  std::vector<uint8_t> bytes = PpmHeader(width, height);
  bytes.reserve(bytes.size() + size_t(width) * size_t(height) * 3);
  auto noise = [&seed, noiseBits] {
    // With noiseBits 5, the shift is 27, giving 0..31; subtracting 16 yields -16..15.
    return static_cast<int>(NextRandom(seed) >> (32 - noiseBits)) - (1 << (noiseBits - 1));
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double wave = std::sin(x * 0.004 + 2 * std::sin(y * 0.003)) * 60;
      // Each channel draws its own noise, so the seed advances three times per pixel, in the order
      // red, green, blue.
      bytes.push_back(ClampByte(40 + 180 * x / width + static_cast<int>(wave) + noise()));
      bytes.push_back(ClampByte(30 + 200 * y / height + noise()));
      bytes.push_back(ClampByte(200 - 150 * x / width + static_cast<int>(wave / 2) + noise()));
    }
  return bytes;
}

std::vector<uint8_t> DetailedPhotoPPM(int width, int height, uint32_t seed) {
  std::vector<uint8_t> bytes = PpmHeader(width, height);
  bytes.reserve(bytes.size() + size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Drawn once per pixel and shared by all three channels: the value is 0..7 minus 4, which is
      // -4..3.
      const int noise = static_cast<int>(NextRandom(seed) >> 29) - 4;
      const double detail = 18 * std::sin(x * 0.05) * std::cos(y * 0.043);
      bytes.push_back(ClampByte(40 + 180 * x / width + static_cast<int>(detail) + noise));
      bytes.push_back(ClampByte(30 + 190 * y / height - static_cast<int>(detail) + noise));
      // Dividing x+y by width+height makes blue fall along the diagonal.
      bytes.push_back(ClampByte(200 - 150 * (x + y) / (width + height) + noise));
    }
  }
  return bytes;
}

TBenchFiles::TBenchFiles(const std::string& name, const std::vector<TBenchRecipe>& recipes) {
  // The process id in the name keeps runs in separate processes from overwriting each other's
  // files.
  const std::string base = "/tmp/zembo-bench-" + name + "-" + std::to_string(::getpid());
  for (size_t i = 0; i < recipes.size(); ++i) {
    const TBenchRecipe& recipe = recipes[i];
    const std::string picture = base + "-" + std::to_string(i) + ".pnm";
    WriteFileBytes(picture, recipe.picture());
    // Pushed before the command is built, so paths_[i] exists there; paths_ and errors_ stay
    // index-aligned with recipes.
    paths_.push_back(base + recipe.suffix);
    // outputFormat sits directly before the path, as in "BMP3:/tmp/...", which selects convert's
    // writer.
    const std::string command = "/usr/bin/convert " + picture + " " + recipe.convertArguments + " " +
                                recipe.outputFormat + paths_[i];
    // Exactly one entry is pushed per recipe. It is empty when convert succeeded and there is
    // either no check or the check passed.
    if (std::system(command.c_str()) != 0)
      errors_.push_back("convert failed: " + command);
    else
      errors_.push_back(recipe.check ? recipe.check(ReadFileBytes(paths_[i])) : std::string());
    // The source picture is deleted whatever convert's outcome was.
    std::remove(picture.c_str());
  }
}

TBenchFiles::~TBenchFiles() {
  // Removes every output path, including ones convert never wrote.
  for (const std::string& path : paths_) std::remove(path.c_str());
}

std::string TBenchFiles::PathFor(benchmark::State& state, size_t index) const {
  if (!errors_[index].empty()) {
    state.SkipWithError(errors_[index].c_str());
    // An empty path is what makes TimeOurLoads and TimePeerLoads return at once.
    return {};
  }
  return paths_[index];
}

}  // namespace zembo::bench
