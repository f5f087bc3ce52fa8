// Both PNG readers (the format reader and the chunk graphic) fed files whose
// chunk list is mutated: chunks inserted, dropped, duplicated, moved, split
// or joined, their lengths and types changed, their data mutated with the
// checksum fixed up, and now and then a checksum left wrong. Byte mutations
// alone mostly break a checksum and stop at the first chunk; these keep the
// file well formed and change what it says.
//
// Inputs without the signature and one mutation in eight go to libFuzzer's
// own byte mutations.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "formats/png.h"
#include "fuzz_load.h"
#include "pngchunk/png_chunk_graphic.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

using Type = std::array<uint8_t, 4>;

constexpr Type kTypes[] = {{'I', 'H', 'D', 'R'}, {'P', 'L', 'T', 'E'}, {'I', 'D', 'A', 'T'}, {'I', 'E', 'N', 'D'},
                           {'t', 'R', 'N', 'S'}, {'g', 'A', 'M', 'A'}, {'c', 'H', 'R', 'M'}, {'s', 'R', 'G', 'B'},
                           {'i', 'C', 'C', 'P'}, {'t', 'E', 'X', 't'}, {'z', 'T', 'X', 't'}, {'i', 'T', 'X', 't'},
                           {'b', 'K', 'G', 'D'}, {'p', 'H', 'Y', 's'}, {'s', 'B', 'I', 'T'}, {'h', 'I', 'S', 'T'},
                           {'t', 'I', 'M', 'E'}, {'s', 'P', 'L', 'T'}, {'o', 'F', 'F', 's'}, {'a', 'c', 'T', 'L'},
                           {'f', 'c', 'T', 'L'}, {'f', 'd', 'A', 'T'}, {'e', 'X', 'I', 'f'}, {'x', 'Y', 'z', 'W'}};

struct Chunk {
  Type type{};
  std::vector<uint8_t> data;
  // The length written, when it is not the data's; and whether the
  // checksum is left wrong.
  bool wrongLength = false;
  uint32_t length = 0;
  bool wrongChecksum = false;
};

uint32_t GetBE32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The chunks of a file after its signature; what does not parse as a
// chunk is kept as it is behind them.
bool Parse(const uint8_t* data, size_t size, std::vector<Chunk>& chunks, std::vector<uint8_t>& tail) {
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return false;
  size_t at = sizeof kSignature;
  while (size - at >= 12) {
    const uint32_t length = GetBE32(data + at);
    if (length > size - at - 12) break;
    Chunk chunk;
    std::memcpy(chunk.type.data(), data + at + 4, 4);
    chunk.data.assign(data + at + 8, data + at + 8 + length);
    const uint32_t stored = GetBE32(data + at + 8 + length);
    uLong crc = crc32(0, chunk.type.data(), 4);
    crc = crc32(crc, chunk.data.data(), static_cast<uInt>(length));
    chunk.wrongChecksum = stored != crc;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  tail.assign(data + at, data + size);
  return true;
}

std::vector<uint8_t> Serialise(const std::vector<Chunk>& chunks, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> out(std::begin(kSignature), std::end(kSignature));
  for (const Chunk& chunk : chunks) {
    PutBE32(out, chunk.wrongLength ? chunk.length : static_cast<uint32_t>(chunk.data.size()));
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    uLong crc = crc32(0, chunk.type.data(), 4);
    crc = crc32(crc, chunk.data.data(), static_cast<uInt>(chunk.data.size()));
    PutBE32(out, static_cast<uint32_t>(chunk.wrongChecksum ? ~crc : crc));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

bool IsIDAT(const Chunk& chunk) { return chunk.type == Type{'I', 'D', 'A', 'T'}; }

void Mutate(std::vector<Chunk>& chunks, size_t maxSize, std::minstd_rand& random) {
  const size_t n = chunks.size();
  const size_t i = n == 0 ? 0 : random() % n;
  switch (random() % 12) {
    case 0: {  // a new chunk of a known type with a few bytes
      Chunk chunk;
      chunk.type = kTypes[random() % std::size(kTypes)];
      chunk.data.resize(random() % 16);
      for (uint8_t& b : chunk.data) b = static_cast<uint8_t>(random());
      chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(random() % (n + 1)), std::move(chunk));
      return;
    }
    case 1:  // dropped
      if (n > 0) chunks.erase(chunks.begin() + static_cast<ptrdiff_t>(i));
      return;
    case 2:  // duplicated, somewhere
      if (n > 0) {
        Chunk copy = chunks[i];
        chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(random() % (n + 1)), std::move(copy));
      }
      return;
    case 3:  // moved
      if (n > 1) {
        Chunk moved = std::move(chunks[i]);
        chunks.erase(chunks.begin() + static_cast<ptrdiff_t>(i));
        chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(random() % n), std::move(moved));
      }
      return;
    case 4:  // a length that is not the data's
      if (n > 0) {
        const uint32_t size = static_cast<uint32_t>(chunks[i].data.size());
        const uint32_t lengths[] = {size + 1, size - 1, 0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, size + 12};
        chunks[i].wrongLength = true;
        chunks[i].length = lengths[random() % std::size(lengths)];
      }
      return;
    case 5:  // another type, or a property bit of this one flipped
      if (n > 0) {
        if (random() % 2) {
          chunks[i].type = kTypes[random() % std::size(kTypes)];
        } else {
          chunks[i].type[random() % 4] ^= 0x20;
        }
      }
      return;
    case 6:  // a checksum left wrong, or made right again
      if (n > 0) chunks[i].wrongChecksum = !chunks[i].wrongChecksum;
      return;
    case 7: {  // an IDAT split in two
      if (n == 0 || !IsIDAT(chunks[i]) || chunks[i].data.size() < 2) return;
      const size_t at = 1 + random() % (chunks[i].data.size() - 1);
      Chunk second;
      second.type = chunks[i].type;
      second.data.assign(chunks[i].data.begin() + static_cast<ptrdiff_t>(at), chunks[i].data.end());
      chunks[i].data.resize(at);
      chunks.insert(chunks.begin() + static_cast<ptrdiff_t>(i + 1), std::move(second));
      return;
    }
    case 8:  // two neighbours joined
      if (i + 1 < n) {
        chunks[i].data.insert(chunks[i].data.end(), chunks[i + 1].data.begin(), chunks[i + 1].data.end());
        chunks.erase(chunks.begin() + static_cast<ptrdiff_t>(i + 1));
      }
      return;
    default: {  // the data of one chunk, by libFuzzer's byte mutations
      if (n == 0) return;
      std::vector<uint8_t>& data = chunks[i].data;
      const size_t room = std::min<size_t>(maxSize, data.size() + 64);
      const size_t size = data.size();
      data.resize(room);
      data.resize(LLVMFuzzerMutate(data.data(), size, room));
      return;
    }
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand random(seed);
  std::vector<Chunk> chunks;
  std::vector<uint8_t> tail;
  if (random() % 8 == 0 || !Parse(data, size, chunks, tail)) return LLVMFuzzerMutate(data, size, maxSize);
  const int mutations = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < mutations; ++i) Mutate(chunks, maxSize, random);
  const std::vector<uint8_t> out = Serialise(chunks, tail);
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The chunk classes live in the unit's registry; without it every chunk is generic.
  static const bool registered = (zembo::RegisterChunkClasses(), true);
  (void)registered;
  zembo::fuzz::LoadAndWrite(zembo::TPNGGraphic::Class, data, size);
  return zembo::fuzz::LoadAndWrite(zembo::TPNGChunkGraphic::Class, data, size);
}
