// The context-menu verb on Linux file managers, as a registry backend.
//
// The only keys this backend knows are the verb key "*\shell\<verb>" and its
// "command" subkey under HKEY_CLASSES_ROOT. The verb key's default value is the
// menu label; the command key's default value is "<program> "%1"". Writing the
// command writes the file-manager entries under $XDG_DATA_HOME (default
// ~/.local/share):
//   kio/servicemenus/<verb>.desktop        (executable; Dolphin service menu)
//   nautilus/scripts/<label>               (executable; GNOME Files script)
//   nemo/actions/<verb>.nemo_action        (Nemo action)
//   applications/<verb>.desktop            (Open With entry, Type=Application, NoDisplay)
// The verb key exists when its applications/<verb>.desktop exists. Deleting
// the verb key removes whichever of the four files are there.
#pragma once

#include <string>

#include "platform/registry.h"

namespace zembo {

class XdgRegistryBackend : public RegistryBackend {
 public:
  bool KeyExists(HKEY root, const std::string& key) override;
  bool CreateKey(HKEY root, const std::string& key) override;
  bool WriteString(HKEY root, const std::string& key, const std::string& name,
                   const std::string& value) override;
  bool DeleteKey(HKEY root, const std::string& key) override;

  // $XDG_DATA_HOME, or ~/.local/share.
  static std::string DataHome();

 private:
  std::string label_;  // the verb key's default value, kept until the command arrives
};

// Quotes a program path for a desktop entry's Exec key.
std::string QuoteExecArgument(const std::string& path);

}  // namespace zembo
