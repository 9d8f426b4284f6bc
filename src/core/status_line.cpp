#include "core/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "core/output.h"
#include "core/text.h"

namespace oz::core {

namespace {

size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Cuts `text` to `columns` characters (UTF-8 sequences counted as one), so that the line never
// wraps: a wrapped line could not be rewritten in place.
std::string fitTo(std::string_view text, size_t columns) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (count == columns) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

void writeErr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string progressFigure(std::string_view record) {
  if (record.find('%') == std::string_view::npos) return "";
  if (record.starts_with("remote: ")) record.remove_prefix(8);
  std::string out;
  bool blank = false;
  for (const char c : record) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      if (c != '\t') continue;
    }
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

bool StatusLine::wanted() {
  // Held lines are shown later, in their turn; a line drawn now would be another run's.
  if (outputHeld()) return false;
  const char* term = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
}

StatusLine::StatusLine(std::string label) : enabled_(wanted()), label_(std::move(label)) {
  if (enabled_) draw();
}

StatusLine::~StatusLine() {
  erase();
}

void StatusLine::feed(std::string_view gitErrorOutput) {
  if (!enabled_) return;
  pending_.append(gitErrorOutput);
  bool changed = false;
  size_t start = 0;
  for (size_t end; (end = pending_.find_first_of("\r\n", start)) != std::string::npos;
       start = end + 1) {
    std::string figure = progressFigure(std::string_view(pending_).substr(start, end - start));
    if (!figure.empty() && figure != figure_) {
      figure_ = std::move(figure);
      changed = true;
    }
  }
  pending_.erase(0, start);
  // Git's records are short; anything this long without an end is not progress.
  if (pending_.size() > 4096) pending_.clear();
  if (changed) draw();
}

void StatusLine::erase() {
  if (drawn_) writeErr("\r\033[K");
  drawn_ = false;
  enabled_ = false;
}

void StatusLine::draw() {
  std::string text = figure_.empty() ? label_ + " …" : label_ + ": " + figure_;
  writeErr("\r\033[K" + fitTo(printable(text), terminalColumns() - 1));
  drawn_ = true;
}

}  // namespace oz::core
