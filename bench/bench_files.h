// The input files of a benchmark, written by a peer (ImageMagick's convert)
// from a picture the benchmark makes, once per process, and removed when it
// ends. A file that could not be made as asked skips the benchmarks that
// need it, with the reason.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace zembo::bench {

struct TBenchRecipe {
  // The picture to convert, as a netpbm file (P6, or P7 for alpha and 16 bits).
  std::function<std::vector<uint8_t>()> picture;
  // What convert is told between the picture's name and the file's.
  std::string convertArguments;
  // The end of the file's name, with its extension.
  std::string suffix;
  // Empty when the written file is what the benchmark asked for, else why
  // not; no function: any file convert wrote will do.
  std::function<std::string(const std::vector<uint8_t>&)> check;
  // Put before the file's name to choose convert's writer (e.g. "PNG48:").
  std::string outputFormat;
};

// The header of a binary netpbm colour picture (P6) of 8-bit samples.
std::vector<uint8_t> PpmHeader(int width, int height);

// Photo-like pictures the benchmarks convert into their files, as 8-bit RGB
// rows top first, or as a P6 file. Each is the same bytes for the same
// arguments.
//
// Areas: a smooth gradient with soft-edged flat patches and noise (-8..7) on
// part of the frame, so that run-length data holds both literal and repeat
// runs.
std::vector<uint8_t> AreasPhotoRGB(int width, int height, uint32_t seed);
std::vector<uint8_t> AreasPhotoPPM(int width, int height, uint32_t seed);
// Waves: smooth gradients bent by a wave, noise of noiseBits bits (centred on
// zero) on every sample.
std::vector<uint8_t> WavyPhotoPPM(int width, int height, uint32_t seed, int noiseBits);
// Detail: gradients with fine detail and a little noise (-4..3), as in a
// photograph.
std::vector<uint8_t> DetailedPhotoPPM(int width, int height, uint32_t seed);

class TBenchFiles {
 public:
  TBenchFiles(const std::string& name, const std::vector<TBenchRecipe>& recipes);
  ~TBenchFiles();
  TBenchFiles(const TBenchFiles&) = delete;
  TBenchFiles& operator=(const TBenchFiles&) = delete;

  const std::string& Path(size_t index) const { return paths_[index]; }
  // The path, or empty after skipping the benchmark when the file is missing.
  std::string PathFor(benchmark::State& state, size_t index) const;

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> errors_;
};

// Times loads of the file by a fresh Graphic, as zembo loads it: the file
// opened, read and decoded each time. One load before the timing goes to
// `check`, which compares it with a peer's decode and labels the benchmark
// when they differ.
template <typename Graphic, typename Check>
void TimeOurLoads(benchmark::State& state, const std::string& path, int64_t pixels, Check check) {
  if (path.empty()) return;
  {
    Graphic graphic;
    TFileStream stream(path, fmOpenRead);
    graphic.LoadFromStream(stream);
    check(graphic);
  }
  for (auto _ : state) {
    Graphic graphic;
    TFileStream stream(path, fmOpenRead);
    graphic.LoadFromStream(stream);
    benchmark::DoNotOptimize(&graphic);
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

// Times a peer's loads of the file; `loadOnce` loads it once and answers
// empty, or why it could not.
template <typename Load>
void TimePeerLoads(benchmark::State& state, const std::string& path, int64_t pixels, Load loadOnce) {
  if (path.empty()) return;
  for (auto _ : state) {
    const std::string error = loadOnce(path);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

}  // namespace zembo::bench
