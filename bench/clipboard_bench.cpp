// Copying a picture to the X11 clipboard, side by side with the pipeline a
// Linux user would otherwise run (ImageMagick's convert into xclip), on the
// same 4000 x 3000 24-bit BMP, against a private Xvfb this program starts:
//   cmake -S . -B build-bench -G Ninja -DZEMBO_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench && ./build-bench/bench/zembo_clipboard_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/streams.h"

extern char** environ;

namespace {

using zembo::TBitmap;

// Runs a command through sh with DISPLAY set; answers its exit code.
int Shell(const std::string& display, const std::string& command) {
  std::vector<std::string> env{"DISPLAY=" + display};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "sh", dashC = "-c", text = command;
  char* argv[] = {sh.data(), dashC.data(), text.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private Xvfb on a display number of its own choosing; killed at the end.
class XServer {
 public:
  bool Start() {
    int ready[2];
    if (pipe(ready) != 0) return false;
    std::string fd = std::to_string(ready[1]);
    const char* args[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    bool spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    std::string number;
    pollfd input{ready[0], POLLIN, 0};
    char c = 0;
    while (spawned && poll(&input, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (!spawned || number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);  // every background zembo and xclip ends with it
    waitpid(pid_, nullptr, 0);
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

XServer* g_server = nullptr;
std::string g_file;

std::string ImageMagickConvert() {
  // The distribution's program itself, not a wrapper earlier on PATH.
  return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
}

void Check(benchmark::State& state, int exitCode, const char* what) {
  if (exitCode != 0) state.SkipWithError(what);
}

void BM_Copy_Zembo(benchmark::State& state) {
  std::string command = std::string(ZEMBO_BINARY_DIR) + "/zembo '" + g_file + "'";
  for (auto _ : state) Check(state, Shell(g_server->Display(), command), "zembo failed");
}
BENCHMARK(BM_Copy_Zembo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy_ConvertPipeXclip(benchmark::State& state) {
  std::string command = ImageMagickConvert() + " '" + g_file +
                        "' png:- | xclip -selection clipboard -t image/png 2>/dev/null";
  for (auto _ : state) Check(state, Shell(g_server->Display(), command), "convert | xclip failed");
}
BENCHMARK(BM_Copy_ConvertPipeXclip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first paste the moment the copy returned: zembo's PNG is still being made.
void BM_FirstPngPaste_Zembo(benchmark::State& state) {
  std::string copy = std::string(ZEMBO_BINARY_DIR) + "/zembo '" + g_file + "'";
  std::string paste = "xclip -o -selection clipboard -t image/png > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    Check(state, Shell(g_server->Display(), copy), "zembo failed");
    state.ResumeTiming();
    Check(state, Shell(g_server->Display(), paste), "paste failed");
  }
}
BENCHMARK(BM_FirstPngPaste_Zembo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstPngPaste_ConvertPipeXclip(benchmark::State& state) {
  std::string copy = ImageMagickConvert() + " '" + g_file +
                     "' png:- | xclip -selection clipboard -t image/png 2>/dev/null";
  std::string paste = "xclip -o -selection clipboard -t image/png > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    Check(state, Shell(g_server->Display(), copy), "convert | xclip failed");
    state.ResumeTiming();
    Check(state, Shell(g_server->Display(), paste), "paste failed");
  }
}
BENCHMARK(BM_FirstPngPaste_ConvertPipeXclip)->Unit(benchmark::kMillisecond)->UseRealTime();

// A paste 0.3 s after the copy returned, as a user switches to another
// program and pastes: the owner has had that long to make its PNG.
void PasteAfterPause(benchmark::State& state, const std::string& copy, const char* what) {
  std::string paste = "xclip -o -selection clipboard -t image/png > /dev/null";
  for (auto _ : state) {
    state.PauseTiming();
    Check(state, Shell(g_server->Display(), copy), what);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
    Check(state, Shell(g_server->Display(), paste), "paste failed");
  }
}

void BM_PngPasteAfter300ms_Zembo(benchmark::State& state) {
  PasteAfterPause(state, std::string(ZEMBO_BINARY_DIR) + "/zembo '" + g_file + "'", "zembo failed");
}
BENCHMARK(BM_PngPasteAfter300ms_Zembo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngPasteAfter300ms_ConvertPipeXclip(benchmark::State& state) {
  PasteAfterPause(state,
                  ImageMagickConvert() + " '" + g_file +
                      "' png:- | xclip -selection clipboard -t image/png 2>/dev/null",
                  "convert | xclip failed");
}
BENCHMARK(BM_PngPasteAfter300ms_ConvertPipeXclip)->Unit(benchmark::kMillisecond)->UseRealTime();

// A photograph-like picture: smooth gradients with some noise, so that PNG
// compression has real work.
std::vector<uint8_t> MakePicture() {
  TBitmap bitmap;
  bitmap.SetPixelFormat(zembo::TPixelFormat::pf24bit);
  bitmap.SetSize(4000, 3000);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      noise = noise * 1103515245u + 12345u;
      int n = static_cast<int>((noise >> 16) & 7);
      row[3 * x] = static_cast<uint8_t>(x / 16 + n);
      row[3 * x + 1] = static_cast<uint8_t>(y / 12 + n);
      row[3 * x + 2] = static_cast<uint8_t>((x + y) / 28 + n);
    }
  }
  return zembo::EncodeBMP(bitmap);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  XServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  g_server = &server;
  auto dir = std::filesystem::temp_directory_path() / ("zembo-clipboard-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  g_file = (dir / "photo-4000x3000.bmp").string();
  zembo::WriteFileBytes(g_file, MakePicture());

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
