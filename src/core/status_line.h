// The one line on a terminal that says what a remote git run is doing: its step, its address and
// git's latest figure ("Receiving objects:  45% (450/1000), 1.20 MiB"), rewritten in place and
// erased when the run ends. Nothing is drawn unless standard error is a terminal and TERM is not
// "dumb", so piped and captured output stay exactly as they would be without it.
#pragma once

#include <string>
#include <string_view>

namespace oz::core {

class StatusLine {
 public:
  // `label` is shown in front of git's figure; it must not carry credentials.
  explicit StatusLine(std::string label);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether a line would be drawn: standard error is a terminal, TERM is not "dumb" and this
  // thread's output is not being held (see HoldOutput).
  static bool wanted();
  bool shown() const { return enabled_; }
  // Takes git's standard error as it comes; progress records end in "\r" or "\n".
  void feed(std::string_view gitErrorOutput);
  // Removes the line (also done on destruction); later feeds draw nothing.
  void erase();

 private:
  void draw();
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  std::string pending_;
  std::string figure_;
};

// The figure of one progress record of git, cleaned for a terminal: control characters (which a
// server could send in "remote:" text) dropped and runs of blanks folded. Empty for a record that
// carries no percentage.
std::string progressFigure(std::string_view record);

}  // namespace oz::core
