/*
 * Turns a window list such as "64x32,32" into one WindowSettings per pass and turns down schedules
 * that cannot work. parseSchedule splits the text at its commas, reads the sizes through
 * parseExtent, repeats the last window up to the requested count and passes the result to
 * checkSchedule, which also accepts a schedule built by other means. Rejected input ends in a
 * ScheduleError whose text counts windows and passes from 1. Nothing is kept between calls.
 */
#include "libtavlo/deform/schedule.hpp"
#include "libtavlo/text.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace tavlo {

namespace {

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// from_chars skips no spaces and stops at the first character that is not part of the number, so
// the end test is what refuses "32px" and "32.5"; a number too large for int fails through ec.
// "-32" is read without complaint here and falls to the range test in checkExtent. `item` is the
// whole entry, so a bad half of "64xabc" is reported with its context.
int parseExtent(std::string_view text, std::string_view item, int index) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw ScheduleError("window " + std::to_string(index) + " of the schedule, " + quoted(item) +
                        ", is not a window size: expected a whole number of pixels such as 32, "
                        "or rows x columns such as 64x32");
  }
  return value;
}

std::string passName(std::size_t p) {
  return "pass " + std::to_string(p + 1);
}

std::string number(double x) {
  std::string s = std::to_string(x);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') {
    s.pop_back();
  }
  return s;
}

void checkExtent(double x, const char* what, int max, int multiple, const char* why,
                 std::size_t p) {
  // Written as !(x >= 1) so that NaN is refused too. This test must stay ahead of the next one: it
  // guarantees a whole number within int range, which makes the cast to long long exact.
  if (!(x >= 1) || x != std::floor(x) || x > max) {
    throw ScheduleError(passName(p) + ": window " + what + " " + number(x) +
                        " must be a whole number of pixels from 1 to " + std::to_string(max));
  }
  if (static_cast<long long>(x) % multiple != 0) {
    throw ScheduleError(passName(p) + ": window " + what + " " + number(x) +
                        " must be a multiple of " + std::to_string(multiple) + " (" + why + ")");
  }
}

} // namespace

// Stops at the first fault, going pass by pass, so each pass is compared with a predecessor that
// has already been accepted.
void checkSchedule(const PassSchedule& schedule, const ScheduleLimits& limits) {
  const std::size_t n = schedule.passes.size();
  if (n == 0) {
    throw ScheduleError("the schedule has no pass: at least one is needed");
  }
  if (n > static_cast<std::size_t>(limits.maxPasses)) {
    throw ScheduleError("the schedule has " + std::to_string(n) + " passes; at most " +
                        std::to_string(limits.maxPasses) + " are allowed");
  }
  for (std::size_t p = 0; p < n; ++p) {
    const WindowSettings& w = schedule.passes[p];
    checkExtent(w.rows, "height", limits.maxRows, 4,
                "the search margin, a quarter of the height, must be whole pixels", p);
    checkExtent(w.cols, "width", limits.maxCols, 2, "the window must start on a whole column", p);
    for (const double o : {w.overlapRows, w.overlapCols}) {
      // The negated form catches NaN. An overlap of 1 is excluded because neighbouring windows
      // would then have no step between them.
      if (!(o >= 0 && o < 1)) {
        throw ScheduleError(passName(p) + ": overlap " + number(o) +
                            " must be a fraction from 0 up to (not including) 1");
      }
    }
    for (const double m : {w.maxU, w.maxV}) {
      // NaN fails the comparison, but infinity passes it and needs its own test.
      if (!(m >= 0) || std::isinf(m)) {
        throw ScheduleError(passName(p) + ": displacement limit " + number(m) +
                            " must be a finite number of pixels, 0 or more (0: a third of the "
                            "window)");
      }
    }
    if (p > 0) {
      const WindowSettings& before = schedule.passes[p - 1];
      // Each axis counts by itself: 32x64 after 64x32 is refused although the area is the same.
      // Equal sizes pass, and comparing neighbours is enough to keep the whole series from
      // growing.
      if (w.rows > before.rows || w.cols > before.cols) {
        throw ScheduleError(passName(p) + ": window " + number(w.rows) + "x" + number(w.cols) +
                            " is larger than " + number(before.rows) + "x" + number(before.cols) +
                            " in " + passName(p - 1) +
                            "; later passes must use windows no larger than earlier ones");
      }
    }
  }
}

PassSchedule parseSchedule(std::string_view windows, int passes, const WindowSettings& base,
                           const ScheduleLimits& limits) {
  if (passes < 0) {
    throw ScheduleError("the number of passes, " + std::to_string(passes) +
                        ", must be 1 or more (0: one pass per listed window)");
  }
  PassSchedule s;
  std::string_view rest = windows;
  int index = 0;
  // The loop ends after an item with no comma behind it, so "64," yields an empty second item and
  // is an error, as is an empty text.
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trim(rest.substr(0, comma));
    ++index;
    if (item.empty()) {
      throw ScheduleError("window " + std::to_string(index) + " of the schedule " +
                          quoted(windows) +
                          " is empty: expected sizes separated by commas, "
                          "such as 64,32,32");
    }
    WindowSettings w = base;
    // Only the first x splits the item; in "64x32x16" the second part is "32x16", which
    // parseExtent refuses.
    const std::size_t x = item.find_first_of("xX");
    if (x == std::string_view::npos) {
      w.rows = w.cols = parseExtent(item, item, index);
    } else {
      w.rows = parseExtent(trim(item.substr(0, x)), item, index);
      w.cols = parseExtent(trim(item.substr(x + 1)), item, index);
    }
    s.passes.push_back(w);
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  // With 0 the list stays as written. "64,32" with 4 passes becomes 64,32,32,32; back() is valid
  // because the loop has stored at least one window. The limit is tested before the resize so that
  // a huge count cannot allocate first.
  if (passes > 0) {
    if (static_cast<std::size_t>(passes) < s.passes.size()) {
      throw ScheduleError("the schedule " + quoted(windows) + " lists " +
                          std::to_string(s.passes.size()) + " windows but only " +
                          std::to_string(passes) + (passes == 1 ? " pass was" : " passes were") +
                          " asked for");
    }
    if (passes > limits.maxPasses) {
      throw ScheduleError(std::to_string(passes) + " passes were asked for; at most " +
                          std::to_string(limits.maxPasses) + " are allowed");
    }
    s.passes.resize(static_cast<std::size_t>(passes), s.passes.back());
  }
  // A list longer than the limit, given with `passes` = 0, is caught only here.
  checkSchedule(s, limits);
  return s;
}

} // namespace tavlo
