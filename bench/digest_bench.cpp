// The content digest reads every byte of a skill at install and again whenever a lock or an
// update checks for local edits: per byte it should cost little more than SHA-256 itself, and per
// file little more than opening it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/digest.h"

namespace {

namespace fs = std::filesystem;

// `files` files of `size` bytes each, spread over 20 directories, made once per shape.
std::string tree(int files, int size) {
  const fs::path dir =
      fs::temp_directory_path() / ("oz-digest-bench-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(files) + "x" + std::to_string(size));
  if (fs::exists(dir)) return dir.string();
  const std::string content(static_cast<size_t>(size), 'x');
  for (int i = 0; i < files; ++i) {
    const fs::path sub = dir / ("d" + std::to_string(i % 20));
    fs::create_directories(sub);
    std::ofstream(sub / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << content;
  }
  return dir.string();
}

void BM_DirectoryDigest(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  const std::string dir = tree(files, size);
  for (auto _ : state) benchmark::DoNotOptimize(oz::core::directoryDigest(dir));
  state.SetBytesProcessed(state.iterations() * int64_t{files} * size);
  state.SetItemsProcessed(state.iterations() * int64_t{files});
}
// Many small files, and a few large ones.
BENCHMARK(BM_DirectoryDigest)
    ->Args({1000, 2048})
    ->Args({20, 4 << 20})
    ->Unit(benchmark::kMillisecond);

// The trees live in the system's temporary directory for the run only.
struct RemoveTrees {
  ~RemoveTrees() {
    const std::string prefix = "oz-digest-bench-" + std::to_string(::getpid()) + "-";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored)) {
      if (entry.path().filename().string().starts_with(prefix)) fs::remove_all(entry, ignored);
    }
  }
} removeTrees;

}  // namespace
