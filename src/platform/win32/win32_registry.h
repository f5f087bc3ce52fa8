// The Windows registry. HKEY_CLASSES_ROOT is the merged view of the
// machine's classes and the user's (HKEY_CURRENT_USER\Software\Classes).
// Writing there needs an administrator; a user without those rights gets
// the verb in the user's own classes, which Explorer reads the same way.
#pragma once

#include <string>

#include "platform/registry.h"

namespace zembo {

class Win32RegistryBackend : public RegistryBackend {
 public:
  // userClassesOnly: write to the user's classes without trying the
  // machine's first (as a user without administrator rights ends up doing).
  explicit Win32RegistryBackend(bool userClassesOnly = false) : userClassesOnly_(userClassesOnly) {}

  bool KeyExists(HKEY root, const std::string& key) override;
  bool CreateKey(HKEY root, const std::string& key) override;
  bool WriteString(HKEY root, const std::string& key, const std::string& name,
                   const std::string& value) override;
  // For HKEY_CLASSES_ROOT the key goes from the user's classes and, where
  // the rights allow, the machine's; parents that were made for it alone
  // (empty ones in the user's classes) go with it.
  bool DeleteKey(HKEY root, const std::string& key) override;

 private:
  bool userClassesOnly_;
};

}  // namespace zembo
