// zembo-convert, as a user runs it, against a small stb_image/stb_image_write
// converter (stb_convert, built beside it) on the same 4000 × 3000 inputs,
// to .bmp and .png. Each run is a process of its own; the counter peak_MiB
// is the process's peak resident memory, from /usr/bin/time in one more run.
//   cmake -S . -B build-bench -G Ninja -DZEMBO_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench && ./build-bench/bench/zembo_convert_bench
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "bench_files.h"

extern char** environ;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

enum Input { kJpeg, kBmp, kPng, kTarga, kGif, kPpm, kInputCount };

std::vector<uint8_t> MakePhoto() { return zembo::bench::DetailedPhotoPPM(kWidth, kHeight, 5); }

const zembo::bench::TBenchFiles& TheFiles() {
  auto recipe = [](const char* arguments, const char* suffix, const char* format = "") {
    return zembo::bench::TBenchRecipe{MakePhoto, arguments, suffix, nullptr, format};
  };
  static const zembo::bench::TBenchFiles files(
      "convert", {recipe("-quality 90", ".jpg"), recipe("-type TrueColor -compress None", ".bmp", "BMP3:"),
                  recipe("-define png:compression-level=6", ".png"), recipe("-compress None", ".tga"),
                  recipe("+dither -colors 256", ".gif"), recipe("", ".ppm")});
  return files;
}

// Runs the program; answers its exit code.
int Run(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's peak resident memory in MiB, as /usr/bin/time reports it
// (a process's own count would start from the spawning process's).
double PeakMiB(const std::string& program, const std::string& input, const std::string& output) {
  const std::string report = output + ".time";
  if (Run({"/usr/bin/time", "-f", "%M", "-o", report, program, input, output}) != 0) return -1;
  FILE* file = std::fopen(report.c_str(), "r");
  long kib = -1;
  if (file != nullptr) {
    if (std::fscanf(file, "%ld", &kib) != 1) kib = -1;
    std::fclose(file);
  }
  std::remove(report.c_str());
  return static_cast<double>(kib) / 1024;
}

void Convert(benchmark::State& state, const std::string& program, Input input, const char* extension) {
  const std::string path = TheFiles().PathFor(state, input);
  if (path.empty()) return;
  const std::string output = "/tmp/zembo-convert-bench-" + std::to_string(::getpid()) + extension;
  for (auto _ : state) {
    if (Run({program, path, output}) != 0) {
      state.SkipWithError((program + " failed").c_str());
      break;
    }
  }
  state.counters["peak_MiB"] = PeakMiB(program, path, output);
  std::remove(output.c_str());
}

const std::string kZembo = std::string(ZEMBO_BINARY_DIR) + "/zembo-convert";
const std::string kStb = std::string(ZEMBO_BINARY_DIR) + "/bench/stb_convert";

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::pair<const char*, Input> inputs[] = {{"Jpeg", kJpeg},   {"Bmp24", kBmp}, {"Png24", kPng},
                                                  {"Targa24", kTarga}, {"Gif", kGif},   {"Ppm", kPpm}};
  const std::pair<const char*, std::string> programs[] = {{"Zembo", kZembo}, {"Stb", kStb}};
  for (const auto& [inputName, input] : inputs) {
    for (const char* extension : {".bmp", ".png"}) {
      for (const auto& [programName, program] : programs) {
        const std::string name = std::string("BM_To") + (extension[1] == 'b' ? "Bmp_" : "Png_") + programName + "/" +
                                 inputName;
        benchmark::RegisterBenchmark(name.c_str(), [program, input, extension](benchmark::State& state) {
          Convert(state, program, input, extension);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
