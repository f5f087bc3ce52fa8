// The TIFF reader fed files whose directories are mutated entry by entry:
// a tag, type, count or value changed, entries swapped, dropped, duplicated
// or sorted, an element of the strip or tile offsets and byte counts moved.
// Flipping bytes at random seldom lands in a directory and seldom leaves
// the rest of it intact; these mutations keep the file a TIFF whose
// directory says something slightly wrong, which is where readers break.
//
// Works on classic TIFF files of either byte order, on any directory of the
// chain. Inputs that are not such a file, and one mutation in four, go to
// libFuzzer's own byte mutations.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "formats/tiff.h"
#include "fuzz_load.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kEntryBytes = 12;
constexpr int kLargestChain = 8;

// The tags the reader looks at, and a few it has to step over.
constexpr uint16_t kTags[] = {254, 255, 256, 257, 258, 259, 262, 263, 266, 269, 270, 273, 274, 277, 278, 279,
                              280, 281, 282, 283, 284, 290, 291, 292, 293, 296, 297, 301, 305, 317, 318, 319,
                              320, 321, 322, 323, 324, 325, 330, 332, 333, 338, 339, 340, 341, 347, 512, 513,
                              514, 529, 530, 531, 532, 700, 33432, 34377, 34665, 34675, 37724, 50000};
// Types 1 to 13 are TIFF 6 and its extensions, 16 to 18 the 64-bit ones.
constexpr uint16_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 0xFFFF};
constexpr uint32_t kCounts[] = {0, 1, 2, 3, 4, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000, 0x3FFFFFFF};
constexpr uint16_t kStripTags[] = {273, 279, 324, 325};

class Tiff {
 public:
  Tiff(uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Parse() {
    if (size_ < 8) return false;
    if (data_[0] == 'I' && data_[1] == 'I') {
      big_ = false;
    } else if (data_[0] == 'M' && data_[1] == 'M') {
      big_ = true;
    } else {
      return false;
    }
    if (Get16(2) != 42) return false;
    // Follow the chain; a pointer's own position is kept so that a moved
    // directory can be linked in again.
    size_t pointer = 4;
    for (int i = 0; i < kLargestChain; ++i) {
      const uint32_t at = Get32(pointer);
      if (at == 0 || at > size_ - 2) break;
      const size_t count = Get16(at);
      if (count == 0 || at + 2 + count * kEntryBytes + 4 > size_) break;
      if (std::find(directories_.begin(), directories_.end(), at) != directories_.end()) break;
      directories_.push_back(at);
      pointers_.push_back(pointer);
      pointer = at + 2 + count * kEntryBytes;
    }
    return !directories_.empty();
  }

  size_t Directories() const { return directories_.size(); }
  size_t Entries(size_t d) const { return Get16(directories_[d]); }
  size_t Entry(size_t d, size_t e) const { return directories_[d] + 2 + e * kEntryBytes; }

  uint16_t Get16(size_t at) const {
    return big_ ? static_cast<uint16_t>(data_[at] << 8 | data_[at + 1]) : static_cast<uint16_t>(data_[at + 1] << 8 | data_[at]);
  }
  uint32_t Get32(size_t at) const {
    const uint32_t b0 = data_[at], b1 = data_[at + 1], b2 = data_[at + 2], b3 = data_[at + 3];
    return big_ ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
  }
  void Put16(size_t at, uint32_t v) {
    data_[at + (big_ ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    data_[at + (big_ ? 1 : 0)] = static_cast<uint8_t>(v);
  }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + (big_ ? i : 3 - i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

  // Where an entry's values lie (inline or at its offset), or 0 when they
  // lie outside the file; and their element size.
  size_t ValuesAt(size_t entry, size_t& elementBytes) const {
    const uint16_t type = Get16(entry + 2);
    elementBytes = type == 3 || type == 8 ? 2 : type == 4 || type == 9 || type == 13 ? 4 : type == 16 ? 8 : 1;
    const uint64_t bytes = uint64_t{Get32(entry + 4)} * elementBytes;
    if (bytes <= 4) return entry + 8;
    const uint32_t at = Get32(entry + 8);
    return at + bytes <= size_ ? at : 0;
  }

  uint16_t Tag(const std::array<uint8_t, kEntryBytes>& entry) const {
    return big_ ? static_cast<uint16_t>(entry[0] << 8 | entry[1]) : static_cast<uint16_t>(entry[1] << 8 | entry[0]);
  }
  void Resize(size_t size) { size_ = size; }
  const std::vector<size_t>& Pointers() const { return pointers_; }
  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
  bool big_ = false;
  std::vector<size_t> directories_, pointers_;
};

template <class T, size_t N>
T Pick(std::minstd_rand& random, const T (&values)[N]) {
  return values[random() % N];
}

uint32_t SomeValue(std::minstd_rand& random, size_t fileSize) {
  switch (random() % 6) {
    case 0: return Pick(random, kCounts);
    case 1: return static_cast<uint32_t>(random() % (fileSize + 1));  // somewhere in the file
    case 2: return static_cast<uint32_t>(fileSize - std::min<size_t>(fileSize, random() % 16));  // near its end
    case 3: return static_cast<uint32_t>(random() % 4096);
    case 4: return static_cast<uint32_t>(random());
    default: return static_cast<uint32_t>(random() % 8);
  }
}

// One mutation of the directory; false when it could not be made.
bool MutateDirectory(Tiff& tiff, size_t& size, size_t maxSize, std::minstd_rand& random) {
  const size_t d = random() % tiff.Directories();
  const size_t entries = tiff.Entries(d);
  const size_t e = random() % entries;
  const size_t entry = tiff.Entry(d, e);
  uint8_t* data = tiff.Data();
  switch (random() % 10) {
    case 0:  // tag
      tiff.Put16(entry, random() % 4 == 0 ? tiff.Get16(entry) + 1 : Pick(random, kTags));
      return true;
    case 1:  // type
      tiff.Put16(entry + 2, Pick(random, kTypes));
      return true;
    case 2: {  // count
      const uint32_t count = tiff.Get32(entry + 4);
      const uint32_t changed[] = {count + 1, count - 1, count * 2, count / 2, Pick(random, kCounts)};
      tiff.Put32(entry + 4, Pick(random, changed));
      return true;
    }
    case 3:  // value or offset
      tiff.Put32(entry + 8, SomeValue(random, size));
      return true;
    case 4: {  // two entries swap places
      const size_t other = tiff.Entry(d, random() % entries);
      uint8_t swap[kEntryBytes];
      std::memcpy(swap, data + entry, kEntryBytes);
      std::memmove(data + entry, data + other, kEntryBytes);
      std::memcpy(data + other, swap, kEntryBytes);
      return true;
    }
    case 5: {  // entries back in tag order
      std::vector<std::array<uint8_t, kEntryBytes>> all(entries);
      for (size_t i = 0; i < entries; ++i) std::memcpy(all[i].data(), data + tiff.Entry(d, i), kEntryBytes);
      std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) { return tiff.Tag(a) < tiff.Tag(b); });
      for (size_t i = 0; i < entries; ++i) std::memcpy(data + tiff.Entry(d, i), all[i].data(), kEntryBytes);
      return true;
    }
    case 6: {  // an entry dropped: the rest and the next pointer move up
      if (entries < 2) return false;
      const size_t end = tiff.Entry(d, entries) + 4;
      std::memmove(data + entry, data + entry + kEntryBytes, end - entry - kEntryBytes);
      tiff.Put16(tiff.Entry(d, 0) - 2, static_cast<uint32_t>(entries - 1));
      return true;
    }
    case 7:
    case 8: {  // an entry duplicated, or a new one: the directory is written again at the end
      const size_t start = tiff.Entry(d, 0) - 2;
      const size_t bytes = 2 + (entries + 1) * kEntryBytes + 4;
      const size_t at = (size + 1) & ~size_t{1};
      if (at + bytes > maxSize || entries + 1 > 0xFFFF) return false;
      std::vector<uint8_t> moved(data + start, data + start + 2 + entries * kEntryBytes + 4);
      std::vector<uint8_t> added(data + entry, data + entry + kEntryBytes);
      moved.insert(moved.begin() + static_cast<ptrdiff_t>(2 + (random() % (entries + 1)) * kEntryBytes), added.begin(),
                   added.end());
      std::fill(data + size, data + at, 0);
      std::memcpy(data + at, moved.data(), moved.size());
      size = at + bytes;
      tiff.Resize(size);
      tiff.Put16(at, static_cast<uint32_t>(entries + 1));
      if (random() % 2 == 0) {
        const size_t fresh = at + 2 + (random() % (entries + 1)) * kEntryBytes;
        tiff.Put16(fresh, Pick(random, kTags));
        tiff.Put16(fresh + 2, Pick(random, kTypes));
        tiff.Put32(fresh + 4, random() % 3 + 1);
        tiff.Put32(fresh + 8, SomeValue(random, size));
      }
      tiff.Put32(tiff.Pointers()[d], static_cast<uint32_t>(at));
      return true;
    }
    default: {  // one strip or tile offset or byte count
      for (size_t i = 0; i < entries; ++i) {
        const size_t candidate = tiff.Entry(d, (e + i) % entries);
        const uint16_t tag = tiff.Get16(candidate);
        if (std::find(std::begin(kStripTags), std::end(kStripTags), tag) == std::end(kStripTags)) continue;
        size_t elementBytes = 0;
        const size_t values = tiff.ValuesAt(candidate, elementBytes);
        const uint32_t count = tiff.Get32(candidate + 4);
        if (values == 0 || count == 0 || (elementBytes != 2 && elementBytes != 4)) return false;
        const size_t at = values + (random() % std::min<uint32_t>(count, 4096)) * elementBytes;
        const uint32_t value = SomeValue(random, size);
        if (elementBytes == 2) {
          tiff.Put16(at, value);
        } else {
          tiff.Put32(at, value);
        }
        return true;
      }
      return false;
    }
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand random(seed);
  Tiff tiff(data, size);
  if (random() % 4 == 0 || !tiff.Parse()) return LLVMFuzzerMutate(data, size, maxSize);
  size_t newSize = size;
  const int mutations = 1 + static_cast<int>(random() % 3);
  bool changed = false;
  for (int i = 0; i < mutations; ++i) {
    Tiff current(data, newSize);
    if (!current.Parse()) break;
    changed |= MutateDirectory(current, newSize, maxSize, random);
  }
  return changed ? newSize : LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zembo::fuzz::LoadAndWrite(zembo::TTIFFGraphic::Class, data, size);
}
