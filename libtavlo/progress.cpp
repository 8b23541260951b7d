/*
 * Turns finished pairs into status output on out_. finished() updates the counters before it
 * prints, and bar() derives the fraction, rate and remaining time from those counters and start_.
 * On a terminal, draw() rewrites one line in place, and tick() refreshes it between results.
 * close() wipes that line, so it belongs before other text goes to the same terminal.
 */
#include "libtavlo/progress.hpp"

#include <cmath>

namespace tavlo {

Progress::Progress(std::size_t total, bool terminal, std::FILE* out)
    : total_(total), terminal_(terminal), out_(out), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

double Progress::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double Progress::rate() const {
  double t = elapsedSeconds();
  return t > 0 ? static_cast<double>(done_) / t : 0.0;
}

std::string formatDuration(double seconds) {
  char buf[64];
  if (!std::isfinite(seconds) || seconds < 0)
    return "?";
  if (seconds < 10)
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  else if (seconds < 60)
    std::snprintf(buf, sizeof buf, "%.0f s", seconds);
  else {
    // Rounding comes before the split, so the seconds part stays below 60: 119.6 becomes 120 and
    // prints "2 min 00 s".
    long s = std::lround(seconds);
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
  }
  return buf;
}

std::string Progress::bar() const {
  constexpr int width = 30;
  // Integer division rounds down: 5 of 12 pairs gives 150 / 12 = 12 marks. An empty batch shows a
  // full bar and avoids dividing by zero. done_ must not exceed total_.
  int filled = total_ ? static_cast<int>(width * done_ / total_) : width;
  std::string s = "[";
  s.append(static_cast<std::size_t>(filled), '#');
  s.append(static_cast<std::size_t>(width - filled), '.');
  s += "] ";
  char buf[160];
  double r = rate();
  std::string left = done_ && r > 0 ? formatDuration(static_cast<double>(total_ - done_) / r) : "?";
  std::snprintf(buf, sizeof buf, "%zu/%zu pairs  %.1f pairs/s  %s left", done_, total_, r,
                left.c_str());
  s += buf;
  if (failed_)
    s += "  (" + std::to_string(failed_) + " failed)";
  return s;
}

void Progress::draw() {
  std::fprintf(out_, "\r\033[K%s", bar().c_str());
  std::fflush(out_);
  drawn_ = true;
  lastDraw_ = std::chrono::steady_clock::now();
}

void Progress::finished(const std::string& label, bool ok, const std::string& report,
                        const std::string& detail) {
  ++done_;
  if (!ok)
    ++failed_;
  const std::string what = ok ? (detail.empty() ? "done" : "done: " + detail) : "failed";
  if (terminal_) {
    // The report should end with a newline, because draw() starts by clearing the line the cursor
    // is on.
    if (!ok)
      std::fprintf(out_, "\r\033[K%s: failed\n%s", label.c_str(), report.c_str());
    else if (!detail.empty())
      std::fprintf(out_, "\r\033[K%s: %s\n", label.c_str(), detail.c_str());
    draw();
    return;
  }
  std::fprintf(out_, "tavlo: pair %zu/%zu %s %s (%.1f pairs/s)\n", done_, total_, label.c_str(),
               what.c_str(), rate());
  if (!ok)
    std::fputs(report.c_str(), out_);
  std::fflush(out_);
}

void Progress::tick() {
  if (!terminal_)
    return;
  if (std::chrono::steady_clock::now() - lastDraw_ > std::chrono::milliseconds(250) || !drawn_)
    draw();
}

void Progress::close() {
  if (terminal_ && drawn_) {
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
  }
}

} // namespace tavlo
