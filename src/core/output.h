// Lines for people, on standard output or standard error. Nearly every value oz prints came from
// outside (skill and plugin names, descriptions, paths, addresses, git's words), so each text
// argument is shown through printable(): the format's own line breaks stay, an argument's cannot
// forge one. Files and machine-readable output do not go through here.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text.h"

namespace oz::core {

// Lines for people made on a thread whose work runs beside others' (update's checks): they wait
// here, in the order they were made, until it is that work's turn to be shown, so the output reads
// as if everything had run one after another.
struct HeldOutput {
  struct Piece {
    std::FILE* file;
    std::string text;
  };
  std::vector<Piece> pieces{};

  // Writes the pieces to their streams and forgets them.
  void release() {
    for (const Piece& piece : pieces)
      std::fwrite(piece.text.data(), 1, piece.text.size(), piece.file);
    pieces.clear();
  }
};

namespace detail {
inline thread_local HeldOutput* heldOutput = nullptr;
}  // namespace detail

// While one lives, print() on this thread goes to `held` instead of the streams.
class HoldOutput {
 public:
  explicit HoldOutput(HeldOutput& held) : previous_(detail::heldOutput) {
    detail::heldOutput = &held;
  }
  ~HoldOutput() { detail::heldOutput = previous_; }
  HoldOutput(const HoldOutput&) = delete;
  HoldOutput& operator=(const HoldOutput&) = delete;

 private:
  HeldOutput* previous_;
};

// Whether this thread's lines are being held; nothing may then draw on the terminal directly.
inline bool outputHeld() {
  return detail::heldOutput != nullptr;
}

template <class... Args>
void print(std::FILE* file, fmt::format_string<Args...> format, Args&&... args) {
  auto values = std::make_tuple(detail::shown(args)...);
  std::apply(
      [&](auto&... shown) {
        if (detail::heldOutput != nullptr) {
          detail::heldOutput->pieces.push_back(
              {file, fmt::vformat(static_cast<fmt::string_view>(format),
                                  fmt::make_format_args(shown...))});
          return;
        }
        fmt::vprint(file, static_cast<fmt::string_view>(format), fmt::make_format_args(shown...));
      },
      values);
}

template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  core::print(stdout, format, std::forward<Args>(args)...);
}

// The same, gathered in `out` for one write: a long listing is not progress, and standard output
// flushes every line.
template <class... Args>
void printTo(fmt::memory_buffer& out, fmt::format_string<Args...> format, Args&&... args) {
  auto values = std::make_tuple(detail::shown(args)...);
  std::apply(
      [&](auto&... shown) {
        fmt::vformat_to(fmt::appender(out), static_cast<fmt::string_view>(format),
                        fmt::make_format_args(shown...));
      },
      values);
}

}  // namespace oz::core
