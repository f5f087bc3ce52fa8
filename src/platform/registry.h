// The registry object over a backend. Keys are paths such as
// "*\shell\zembo" below a root; values are strings, "" the default value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zembo {

enum class HKEY : uint32_t { HKEY_CLASSES_ROOT = 0x80000000u, HKEY_CURRENT_USER = 0x80000001u };
constexpr HKEY HKEY_CLASSES_ROOT = HKEY::HKEY_CLASSES_ROOT;
constexpr HKEY HKEY_CURRENT_USER = HKEY::HKEY_CURRENT_USER;

class RegistryBackend {
 public:
  virtual ~RegistryBackend() = default;
  virtual bool KeyExists(HKEY root, const std::string& key) = 0;
  // Creates the key (and its parents) when missing; false when it cannot.
  virtual bool CreateKey(HKEY root, const std::string& key) = 0;
  virtual bool WriteString(HKEY root, const std::string& key, const std::string& name,
                           const std::string& value) = 0;
  // Deletes the key with all its subkeys.
  virtual bool DeleteKey(HKEY root, const std::string& key) = 0;
};

// A registry held in memory, for tests and for machines without a desktop.
class MemoryRegistryBackend : public RegistryBackend {
 public:
  bool failWrites = false;
  std::map<std::string, std::map<std::string, std::string>> keys;  // "root\key" → values

  bool KeyExists(HKEY root, const std::string& key) override;
  bool CreateKey(HKEY root, const std::string& key) override;
  bool WriteString(HKEY root, const std::string& key, const std::string& name,
                   const std::string& value) override;
  bool DeleteKey(HKEY root, const std::string& key) override;
  std::optional<std::string> Read(HKEY root, const std::string& key, const std::string& name) const;
};

class TRegistry {
 public:
  // Uses the process's registry backend.
  TRegistry();
  explicit TRegistry(RegistryBackend& backend) : backend_(backend) {}

  HKEY RootKey() const { return root_; }
  void SetRootKey(HKEY root) { root_ = root; }
  bool KeyExists(const std::string& key) { return backend_.KeyExists(root_, key); }
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey() { keyOpen_ = false; currentKey_.clear(); }
  // Raises ERegistryException "Failed to set data for '%s'" when the value cannot be written.
  void WriteString(const std::string& name, const std::string& value);
  bool DeleteKey(const std::string& key) { return backend_.DeleteKey(root_, key); }

 private:
  RegistryBackend& backend_;
  HKEY root_ = HKEY_CURRENT_USER;
  bool keyOpen_ = false;
  std::string currentKey_;
};

// The process's registry backend: the file-manager verbs on Linux unless a
// test installs another.
RegistryBackend& DefaultRegistryBackend();
void SetRegistryBackend(std::unique_ptr<RegistryBackend> backend);

}  // namespace zembo
