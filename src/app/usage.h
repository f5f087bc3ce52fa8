// What the two programs print for --help and --version.
#pragma once

#include <string>

namespace zembo {

// "<program> <version>\n".
std::string VersionLine(const std::string& program);

// The usage texts, each ending with a newline. The formats line lists the
// format registry's extensions as the filter takes them, so the units must
// be started.
std::string ZemboUsage();
std::string ConvertUsage();

}  // namespace zembo
