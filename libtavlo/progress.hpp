// Progress of a batch on stderr: a redrawn bar on a terminal, plain lines otherwise.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tavlo {

class Progress {
public:
  Progress(std::size_t total, bool terminal, std::FILE* out = stderr);

  // One pair finished; a failure's report, or the detail of a pair that is done, is printed
  // above the bar.
  void finished(const std::string& label, bool ok, const std::string& report,
                const std::string& detail = {});
  // Redraws the bar (terminal only) at most a few times a second.
  void tick();
  // Clears the bar.
  void close();

  double elapsedSeconds() const;
  double rate() const; // pairs per second so far

private:
  std::string bar() const;
  void draw();

  std::size_t total_, done_ = 0, failed_ = 0;
  bool terminal_;
  std::FILE* out_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

// "1.2 s", "3 min 04 s"
std::string formatDuration(double seconds);

} // namespace tavlo
