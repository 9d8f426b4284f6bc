// A small coverage-guided mutation fuzzer, built with g++ and the sanitizers (the project's code
// needs g++: Debian's clang cannot compile std::expected against libstdc++ 12, so libFuzzer is
// out of reach). The library under test is compiled with -fsanitize-coverage=trace-pc; every
// basic block reports here, and an input that reaches a new (previous block, block) pair joins
// the corpus. Runs are bounded by time, so `make fuzz` always ends.
//
//   oz_fuzz <target> --corpus DIR [--seconds N] [--seed N] [--out DIR]
//
// A crash (sanitizer report or failed property) or an input that runs longer than the time
// limit is written to <out>/crash-<target> (or hang-<target>) before the process ends non-zero.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMapSize = 1 << 16;
constexpr size_t kMaxInput = 1 << 16;
constexpr unsigned kHangSeconds = 10;

uint8_t gMap[kMapSize];
uintptr_t gPrevious = 0;

std::string gCurrent;  // the input being run, written out if it crashes
std::string gCrashPath;
std::string gHangPath;

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void saveCrash() {
  writeFile(gCrashPath, gCurrent);
}

extern "C" void onAbort(int) {
  saveCrash();
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

extern "C" void onHang(int) {
  writeFile(gHangPath, gCurrent);
  static const char msg[] = "fuzz: input ran too long\n";
  (void)!::write(2, msg, sizeof msg - 1);
  _exit(2);
}

size_t countCoverage() {
  return static_cast<size_t>(
      std::count_if(gMap, gMap + kMapSize, [](uint8_t b) { return b != 0; }));
}

struct Mutator {
  std::mt19937_64 rng;
  const std::vector<const char*>* dictionary;
  const std::vector<std::string>* corpus;

  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }

  void mutate(std::string& s) {
    int rounds = 1 + static_cast<int>(below(8));
    for (int r = 0; r < rounds; ++r) {
      switch (below(9)) {
        case 0:  // flip a bit
          if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
          break;
        case 1:  // set a byte
          if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
          break;
        case 2:  // insert a byte
          s.insert(s.begin() + static_cast<long>(below(s.size() + 1)),
                   static_cast<char>(below(256)));
          break;
        case 3:  // delete a range
          if (!s.empty()) {
            size_t at = below(s.size());
            s.erase(at, 1 + below(std::min<size_t>(16, s.size() - at)));
          }
          break;
        case 4:  // duplicate a range
          if (!s.empty()) {
            size_t at = below(s.size());
            std::string chunk = s.substr(at, 1 + below(32));
            s.insert(below(s.size() + 1), chunk);
          }
          break;
        case 5:
        case 6:  // insert a dictionary token
          if (!dictionary->empty()) {
            s.insert(below(s.size() + 1), (*dictionary)[below(dictionary->size())]);
          }
          break;
        case 7:  // splice with another corpus entry
          if (!corpus->empty()) {
            const std::string& other = (*corpus)[below(corpus->size())];
            size_t cut = below(s.size() + 1);
            size_t from = below(other.size() + 1);
            s = s.substr(0, cut) + other.substr(from);
          }
          break;
        case 8:  // repeat a token many times (nesting, long lines)
          if (!dictionary->empty()) {
            std::string token = (*dictionary)[below(dictionary->size())];
            std::string many;
            for (size_t i = 0, n = 1 + below(2000); i < n && many.size() < kMaxInput; ++i)
              many += token;
            s.insert(below(s.size() + 1), many);
          }
          break;
      }
    }
    if (s.size() > kMaxInput) s.resize(kMaxInput);
  }
};

int usage() {
  std::fprintf(
      stderr,
      "usage: oz_fuzz <target> --corpus DIR [--seconds N] [--seed N] [--out DIR]\ntargets:");
  for (const auto& t : oz::fuzz::targets()) std::fprintf(stderr, " %s", t.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

// Called by every instrumented basic block of the library under test.
extern "C" void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  gMap[(pc ^ gPrevious) % kMapSize] = 1;
  gPrevious = pc >> 1;
}

extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string targetName = argv[1];
  std::string corpusDir;
  std::string outDir = ".";
  int seconds = 20;
  uint64_t seed = std::random_device{}();
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--corpus")
      corpusDir = argv[i + 1];
    else if (flag == "--seconds")
      seconds = std::atoi(argv[i + 1]);
    else if (flag == "--seed")
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--out")
      outDir = argv[i + 1];
    else
      return usage();
  }
  const oz::fuzz::Target* target = nullptr;
  for (const auto& t : oz::fuzz::targets()) {
    if (targetName == t.name) target = &t;
  }
  if (target == nullptr || corpusDir.empty()) return usage();

  gCrashPath = outDir + "/crash-" + targetName;
  gHangPath = outDir + "/hang-" + targetName;
  __sanitizer_set_death_callback(saveCrash);
  std::signal(SIGABRT, onAbort);
  std::signal(SIGALRM, onHang);

  std::vector<std::string> corpus;
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(corpusDir)) seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  for (const auto& path : seeds) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    corpus.push_back(ss.str());
  }
  if (corpus.empty()) corpus.push_back("");

  auto runOne = [&](const std::string& input) {
    gCurrent = input;
    gPrevious = 0;
    ::alarm(kHangSeconds);
    target->run(input);
    ::alarm(0);
  };
  for (const auto& input : corpus) runOne(input);
  size_t coverage = countCoverage();

  Mutator mutator{std::mt19937_64(seed), &target->dictionary, &corpus};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int batch = 0; batch < 64; ++batch) {
      std::string input = corpus[mutator.below(corpus.size())];
      mutator.mutate(input);
      runOne(input);
      ++runs;
      size_t now = countCoverage();
      if (now > coverage) {
        coverage = now;
        corpus.push_back(std::move(input));
      }
    }
  }
  std::printf("%-9s %8llu runs in %ds (seed %llu), %zu corpus entries, %zu coverage points\n",
              targetName.c_str(), static_cast<unsigned long long>(runs), seconds,
              static_cast<unsigned long long>(seed), corpus.size(), coverage);
  return 0;
}
