// Writing one 4000 x 3000 frame of 256 colours: the GIF container's writer
// against giflib's EGifPutLine, on the same indices held in memory, each into
// a fresh memory buffer. Two pictures: dithered noise (short LZW strings) and
// flat areas (long strings). Before timing, both outputs are decoded with
// giflib and compared with the indices; a benchmark whose output differs is
// labelled.
#include <benchmark/benchmark.h>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gifcontainer/gif_container.h"
#include "platform/streams.h"

namespace {

using namespace zembo;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// Kept in 64 bits so that iterations() * kPixels in SetItemsProcessed cannot overflow; one frame
// is 12,000,000 indices.
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

enum Picture { kDithered, kFlat };

// A smooth gradient with noise, as a picture dithered to 256 colours looks.
std::vector<uint8_t> MakeDithered() {
  // A fixed seed makes every run produce the same picture, so the byte counts in the labels
  // compare between runs.
  std::vector<uint8_t> indices(static_cast<size_t>(kPixels));
  uint32_t seed = 11;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The ramp runs 0..199 across x and the sine adds up to ±30 along y; at x = 2000, y = 0 the
      // base is 100.
      const int base = static_cast<int>(x * 200 / kWidth + 30 * std::sin(y * 0.003));
      // seed >> 29 keeps the top three bits, 0..7, so the noise is -4..3; with base 100 and top
      // bits 6 the index is 102. The clamp keeps the edges within 0..255.
      indices[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(std::clamp(base + int(seed >> 29) - 4, 0, 255));
    }
  return indices;
}

// A few flat colours with irregular borders.
std::vector<uint8_t> MakeFlat() {
  std::vector<uint8_t> indices(static_cast<size_t>(kPixels));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double area = std::sin(x * 0.0023 + std::sin(y * 0.0011)) + std::cos(y * 0.0031 - 0.5 * std::sin(x * 0.0017));
      // area lies in -2..2, so (area + 2) * 1.49 is 0..5.96 and truncates to 0..5; times 40 this
      // gives the six indices 0, 40, ..., 200, in long runs of one value.
      indices[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(static_cast<int>((area + 2) * 1.49) % 6 * 40);
    }
  return indices;
}

const std::vector<uint8_t>& Indices(Picture picture) {
  // Both pictures are built on the first call, whichever is asked for, and outside any timed loop;
  // later calls share them.
  static const std::vector<uint8_t> dithered = MakeDithered();
  static const std::vector<uint8_t> flat = MakeFlat();
  return picture == kDithered ? dithered : flat;
}

GifColorType Colour(int i) {
  // The same table feeds both writers. i * 7 wraps in the byte: i = 40 gives 280, which is stored
  // as 24.
  return {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i * 7)};
}

std::vector<uint8_t> WriteOurs(const TGIFContainer& gif) {
  TMemoryStream out;
  gif.SaveToStream(out);
  return out.TakeBytes();
}

void MakeImage(TGIFContainer& gif, const std::vector<uint8_t>& indices) {
  gif.Header.Descriptor.ScreenWidth = kWidth;
  gif.Header.Descriptor.ScreenHeight = kHeight;
  for (int i = 0; i < 256; ++i) {
    const GifColorType c = Colour(i);
    gif.Header.ColorMap.Add({c.Red, c.Green, c.Blue});
  }
  // The frame is made with the container as its parent, and ownership then moves into Images.
  auto frame = std::make_unique<TGIFSubImage>(&gif);
  frame->Descriptor.Width = kWidth;
  frame->Descriptor.Height = kHeight;
  frame->Data = indices;
  gif.Images.Add(std::move(frame));
}

int AppendBytes(GifFileType* gif, const GifByteType* bytes, int count) {
  // UserData is the vector that EGifOpen was given; returning count tells giflib the whole block
  // was written.
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

std::vector<uint8_t> WriteWithGiflib(const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> out;
  int error = 0;
  // On failure an empty vector comes back, which Check labels as nothing written.
  GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
  if (gif == nullptr) return {};
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = Colour(i);
  ColorMapObject* map = GifMakeMapObject(256, colours);
  // Colour resolution is 8 bits and the background index 0; the image sits at 0,0 at full size, is
  // not interlaced and has no local table.
  bool ok = EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < kHeight; ++y)
    ok = EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + static_cast<size_t>(y) * kWidth), kWidth) == GIF_OK;
  GifFreeMapObject(map);
  // The file is closed even after a failed line, so giflib's state is released; the output counts
  // only when every call succeeded.
  if (EGifCloseFile(gif, &error) != GIF_OK || !ok) return {};
  return out;
}

// The indices giflib decodes from a GIF in memory.
std::vector<uint8_t> DecodeWithGiflib(const std::vector<uint8_t>& file) {
  struct Source {
    const std::vector<uint8_t>* bytes;
    size_t at;
  } source{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(
      &source,
      [](GifFileType* g, GifByteType* buffer, int count) {
        auto* s = static_cast<Source*>(g->UserData);
        // At most the bytes left are copied, so past the end the reader returns 0 rather than
        // reading beyond the vector.
        const size_t n = std::min(static_cast<size_t>(count), s->bytes->size() - s->at);
        std::memcpy(buffer, s->bytes->data() + s->at, n);
        s->at += n;
        return static_cast<int>(n);
      },
      &error);
  if (gif == nullptr) return {};
  std::vector<uint8_t> indices;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0)
    indices.assign(gif->SavedImages[0].RasterBits, gif->SavedImages[0].RasterBits + kPixels);
  DGifCloseFile(gif, &error);
  return indices;
}

void Check(benchmark::State& state, const std::vector<uint8_t>& written, const std::vector<uint8_t>& indices) {
  if (written.empty())
    state.SetLabel("nothing written");
  else if (DecodeWithGiflib(written) != indices)
    state.SetLabel("decodes to other indices");
  else
    state.SetLabel(std::to_string(written.size()) + " bytes");
}

void BM_GIFWrite_Zembo(benchmark::State& state, Picture picture) {
  const std::vector<uint8_t>& indices = Indices(picture);
  TGIFContainer gif;
  MakeImage(gif, indices);
  // Writing and checking once before timing keeps giflib's decode out of the measurement; the
  // container is built once, so each iteration times only SaveToStream into a fresh buffer.
  Check(state, WriteOurs(gif), indices);
  for (auto _ : state) {
    std::vector<uint8_t> written = WriteOurs(gif);
    benchmark::DoNotOptimize(written.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_GIFWrite_Giflib(benchmark::State& state, Picture picture) {
  const std::vector<uint8_t>& indices = Indices(picture);
  // Each giflib iteration includes EGifOpen, building the colour map and closing, the whole path a
  // caller would take.
  Check(state, WriteWithGiflib(indices), indices);
  for (auto _ : state) {
    std::vector<uint8_t> written = WriteWithGiflib(indices);
    benchmark::DoNotOptimize(written.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Ours and giflib's alternate, so that both meet the same load on the machine.
BENCHMARK_CAPTURE(BM_GIFWrite_Zembo, Dithered256, kDithered)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIFWrite_Giflib, Dithered256, kDithered)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIFWrite_Zembo, Flat, kFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GIFWrite_Giflib, Flat, kFlat)->Unit(benchmark::kMillisecond);

}  // namespace
