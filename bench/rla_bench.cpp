// RLA decoding of a 4000 × 3000 picture: our load, in process (the file
// opened, read and decoded each time, the page cache keeping it warm),
// against the peers' whole process lives (`convert FILE -depth 8
// rgb:/dev/null`: start-up, decode, a plain write to /dev/null).
//
// The bench writes the file itself, bottom-up scanlines of run-length coded
// red, green and blue channels: ImageMagick 6.9.11 writes no RLA, and its
// reader refuses every picture of more than one row ("corrupt image": its
// column count runs on from row to row and trips its own check), so it is
// timed for the record and fails. GraphicsMagick's reader decodes the file;
// before timing, its decode is compared with ours and the benchmark is
// labelled when they differ.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_files.h"
#include "formats/rla.h"
#include "platform/bitmap.h"

extern char** environ;

namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

// A photo-like picture, red, green and blue planes top row first: smooth
// gradients, flat patches and noisy areas, so that the channels hold both
// repeat and literal packets.
std::vector<std::vector<uint8_t>> MakePlanes() {
  const std::vector<uint8_t> rgb = bench::AreasPhotoRGB(kWidth, kHeight, 7);
  std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>(size_t{kPixels}));
  for (size_t i = 0; i < size_t{kPixels}; ++i)
    planes[0][i] = rgb[3 * i], planes[1][i] = rgb[3 * i + 1], planes[2][i] = rgb[3 * i + 2];
  return planes;
}

// One channel row: runs of three or more equal bytes as repeat packets
// (count - 1), the rest as literal packets (-count), 128 bytes at most each.
void PackChannel(const uint8_t* row, size_t n, std::vector<uint8_t>& out) {
  std::vector<uint8_t> packed;
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      packed.push_back(static_cast<uint8_t>(run - 1));
      packed.push_back(row[i]);
      i += run;
      continue;
    }
    size_t start = i, count = 0;
    while (i < n && count < 128) {
      if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      ++i, ++count;
    }
    packed.push_back(static_cast<uint8_t>(256 - count));
    packed.insert(packed.end(), row + start, row + start + count);
  }
  out.push_back(static_cast<uint8_t>(packed.size() >> 8));
  out.push_back(static_cast<uint8_t>(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());
}

std::vector<uint8_t> WriteRLA(const std::vector<std::vector<uint8_t>>& planes) {
  std::vector<uint8_t> header(740, 0);
  auto put16 = [&](size_t at, int v) {
    header[at] = static_cast<uint8_t>(v >> 8);
    header[at + 1] = static_cast<uint8_t>(v);
  };
  for (size_t window : {0, 8}) {
    put16(window + 2, kWidth - 1);  // left 0, right; bottom 0, top: bottom-up
    put16(window + 6, kHeight - 1);
  }
  put16(20, 3);
  put16(26, 0xFFFE);
  std::snprintf(reinterpret_cast<char*>(&header[28]), 16, "1.0");
  std::snprintf(reinterpret_cast<char*>(&header[580]), 32, "rgb");
  put16(658, 8);
  std::vector<uint8_t> data;
  std::vector<uint8_t> table;
  const uint32_t dataStart = 740 + 4 * kHeight;
  for (int i = 0; i < kHeight; ++i) {
    const uint32_t offset = dataStart + static_cast<uint32_t>(data.size());
    for (int k = 3; k >= 0; --k) table.push_back(static_cast<uint8_t>(offset >> (8 * k)));
    const size_t row = size_t(kHeight - 1 - i) * kWidth;  // the first scanline is the bottom row
    for (const auto& plane : planes) PackChannel(plane.data() + row, kWidth, data);
  }
  header.insert(header.end(), table.begin(), table.end());
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

class TBenchFile {
 public:
  TBenchFile() : path_("/tmp/zembo-bench-rla-" + std::to_string(::getpid()) + ".rla") {
    const std::vector<uint8_t> bytes = WriteRLA(MakePlanes());
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  }
  ~TBenchFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const TBenchFile& BenchFile() {
  static const TBenchFile file;
  return file;
}

// Runs a program with its output and errors thrown away; answers its exit code.
int Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peers' command lines, the output at the end.
std::vector<std::string> ImageMagick(const std::string& in, const std::string& out) {
  return {"/usr/bin/convert", in, "-depth", "8", "rgb:" + out};
}
std::vector<std::string> GraphicsMagick(const std::string& in, const std::string& out) {
  return {"/usr/bin/gm", "convert", in, "-depth", "8", "rgb:" + out};
}

// Empty when our decode equals GraphicsMagick's, pixel for pixel, else how it differs.
std::string CompareWithGraphicsMagick(const TBitmap& ours) {
  const std::string out = BenchFile().Path() + ".rgb";
  if (Run(GraphicsMagick(BenchFile().Path(), out)) != 0) return "gm could not decode the file";
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  if (rgb.size() != size_t(kPixels) * 3) return "gm gave " + std::to_string(rgb.size()) + " bytes";
  size_t differing = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = ours.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* peer = &rgb[(size_t(y) * kWidth + size_t(x)) * 3];
      if (row[3 * x] != peer[2] || row[3 * x + 1] != peer[1] || row[3 * x + 2] != peer[0]) ++differing;
    }
  }
  return differing == 0 ? std::string() : std::to_string(differing) + " pixels differ from gm's";
}

void BM_RLA_Zembo(benchmark::State& state) {
  std::string difference;
  bench::TimeOurLoads<TRLAGraphic>(state, BenchFile().Path(), kPixels,
                                   [&](const TRLAGraphic& g) { difference = CompareWithGraphicsMagick(g); });
  state.SetLabel(difference.empty() ? "same pixels as gm" : difference);
}

void TimeProcess(benchmark::State& state, std::vector<std::string> (*command)(const std::string&, const std::string&)) {
  for (auto _ : state) {
    if (Run(command(BenchFile().Path(), "/dev/null")) != 0) {
      state.SkipWithError("the peer refused the file");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_RLA_GraphicsMagick(benchmark::State& state) { TimeProcess(state, GraphicsMagick); }
void BM_RLA_ImageMagick(benchmark::State& state) { TimeProcess(state, ImageMagick); }

BENCHMARK(BM_RLA_Zembo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RLA_GraphicsMagick)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RLA_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
