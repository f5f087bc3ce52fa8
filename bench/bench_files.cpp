#include "bench_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/streams.h"

namespace zembo::bench {

TBenchFiles::TBenchFiles(const std::string& name, const std::vector<TBenchRecipe>& recipes) {
  const std::string base = "/tmp/zembo-bench-" + name + "-" + std::to_string(::getpid());
  for (size_t i = 0; i < recipes.size(); ++i) {
    const TBenchRecipe& recipe = recipes[i];
    const std::string picture = base + "-" + std::to_string(i) + ".pnm";
    WriteFileBytes(picture, recipe.picture());
    paths_.push_back(base + recipe.suffix);
    const std::string command = "/usr/bin/convert " + picture + " " + recipe.convertArguments + " " +
                                recipe.outputFormat + paths_[i];
    if (std::system(command.c_str()) != 0)
      errors_.push_back("convert failed: " + command);
    else
      errors_.push_back(recipe.check ? recipe.check(ReadFileBytes(paths_[i])) : std::string());
    std::remove(picture.c_str());
  }
}

TBenchFiles::~TBenchFiles() {
  for (const std::string& path : paths_) std::remove(path.c_str());
}

std::string TBenchFiles::PathFor(benchmark::State& state, size_t index) const {
  if (!errors_[index].empty()) {
    state.SkipWithError(errors_[index].c_str());
    return {};
  }
  return paths_[index];
}

}  // namespace zembo::bench
