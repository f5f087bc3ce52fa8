/*
 * Registry keys and their string values, held either in memory or in a process-wide backend that
 * TRegistry forwards to. MemoryRegistryBackend keeps one flat map from "root number\key" to that
 * key's name-to-value map, so parents and subkeys are separate entries joined only by their name
 * prefix. TRegistry adds a current root and an open key; WriteString needs a successful OpenKey
 * first. The process backend is made on first use and can be replaced with SetRegistryBackend.
 */
#include "platform/registry.h"

#include "platform/exceptions.h"
#include "platform/picture.h"
#if ZEMBO_HAVE_XDG
#include "platform/xdg/xdg_registry.h"
#endif

namespace zembo {

namespace {

// The root's number in decimal, a backslash, then the key passed through AsciiLowerCase; for
// example, HKEY_CURRENT_USER (0x80000001) with "A\B" becomes "2147483649\" followed by the
// converted "A\B".
std::string FullKey(HKEY root, const std::string& key) {
  return std::to_string(static_cast<uint32_t>(root)) + "\\" + AsciiLowerCase(key);
}

// A function-local static, so the slot exists before its first use; it stays empty until
// DefaultRegistryBackend or SetRegistryBackend fills it.
std::unique_ptr<RegistryBackend>& TheBackend() {
  static std::unique_ptr<RegistryBackend> backend;
  return backend;
}

}  // namespace

bool MemoryRegistryBackend::KeyExists(HKEY root, const std::string& key) {
  return keys.count(FullKey(root, key)) != 0;
}

bool MemoryRegistryBackend::CreateKey(HKEY root, const std::string& key) {
  if (failWrites) return false;
  // Parents come into being with the key.
  for (size_t pos = key.find('\\'); pos != std::string::npos; pos = key.find('\\', pos + 1))
    keys[FullKey(root, key.substr(0, pos))];
  // For "a\b\c" the loop has made "a" and "a\b" and this makes "a\b\c"; operator[] adds an empty
  // value map and leaves the values of a key that already exists as they were.
  keys[FullKey(root, key)];
  return true;
}

bool MemoryRegistryBackend::WriteString(HKEY root, const std::string& key, const std::string& name,
                                        const std::string& value) {
  // A write never creates its key; it must have been created first.
  if (failWrites || !KeyExists(root, key)) return false;
  keys[FullKey(root, key)][name] = value;
  return true;
}

bool MemoryRegistryBackend::DeleteKey(HKEY root, const std::string& key) {
  std::string full = FullKey(root, key);
  if (keys.erase(full) == 0) return false;
  // The trailing backslash keeps siblings that share a prefix: deleting "a\b" removes "a\b\c" but
  // not "a\bc".
  std::erase_if(keys, [&](const auto& entry) { return entry.first.rfind(full + "\\", 0) == 0; });
  return true;
}

std::optional<std::string> MemoryRegistryBackend::Read(HKEY root, const std::string& key,
                                                       const std::string& name) const {
  auto k = keys.find(FullKey(root, key));
  if (k == keys.end()) return std::nullopt;
  auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

TRegistry::TRegistry() : backend_(DefaultRegistryBackend()) {}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  CloseKey();
  // Because of the short-circuit, an existing key is opened without calling CreateKey. A missing
  // key with canCreate false returns false and leaves no key open, since CloseKey has already run.
  bool ok = backend_.KeyExists(root_, key) || (canCreate && backend_.CreateKey(root_, key));
  if (ok) {
    keyOpen_ = true;
    currentKey_ = key;
  }
  return ok;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  // This also throws when no key is open.
  if (!keyOpen_ || !backend_.WriteString(root_, currentKey_, name, value))
    throw ERegistryException(FormatText("Failed to set data for '%s'", {name}));
}

RegistryBackend& DefaultRegistryBackend() {
  auto& backend = TheBackend();
#if ZEMBO_HAVE_XDG
  if (!backend) backend = std::make_unique<XdgRegistryBackend>();
#else
  // No system registry in this build: every write fails, so /r and /u say so.
  if (!backend) {
    auto unavailable = std::make_unique<MemoryRegistryBackend>();
    unavailable->failWrites = true;
    backend = std::move(unavailable);
  }
#endif
  return *backend;
}

// Later DefaultRegistryBackend calls return the new backend; the old one is destroyed here.
void SetRegistryBackend(std::unique_ptr<RegistryBackend> backend) { TheBackend() = std::move(backend); }

}  // namespace zembo
