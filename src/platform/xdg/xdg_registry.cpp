#include "platform/xdg/xdg_registry.h"

#include <cstdlib>

namespace zembo {

bool XdgRegistryBackend::KeyExists(HKEY, const std::string&) { return false; }
bool XdgRegistryBackend::CreateKey(HKEY, const std::string&) { return true; }
bool XdgRegistryBackend::WriteString(HKEY, const std::string&, const std::string&, const std::string&) {
  return false;
}
bool XdgRegistryBackend::DeleteKey(HKEY, const std::string&) { return false; }

std::string XdgRegistryBackend::DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share";
}

std::string QuoteExecArgument(const std::string& path) { return path; }

}  // namespace zembo
