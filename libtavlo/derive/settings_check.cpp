/*
 * Checks window size, overlap and displacement limits before an analysis and words each problem
 * for the user. The helpers append to one shared list, at most one problem per value or pair of
 * limits, so a user sees several mistakes at once. checkAnalysisSettings runs them in a fixed
 * order and joins the list with line breaks, or returns nothing when the list is empty.
 */
#include "libtavlo/derive/settings_check.hpp"

#include <cmath>
#include <vector>

#include "libtavlo/derive/numbers.hpp"

namespace tavlo {
namespace {

// Equal values print once, "32", and different ones as "32x64". Two NaNs are tested for separately
// because NaN never equals itself and would print as "NaNxNaN".
std::string pairText(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b)) ? formatShortest(a)
                                                    : formatShortest(a) + "x" + formatShortest(b);
}

bool whole(double v) {
  return std::isfinite(v) && std::floor(v) == v;
}

// The nearest multiples of `step` from `least` to `most` on either side of v.
std::string nearby(double v, double step, double least, double most) {
  // For v = 30 and step 4 this gives 28 and 32, printed as "28 or 32". Values outside the limits
  // collapse to one suggestion: 2.5 gives 0 and 4, both 4 after clamping. The limits come back as
  // they are, so they should be multiples of step themselves.
  double lo = std::floor(v / step) * step;
  double hi = lo + step;
  lo = std::fmin(std::fmax(lo, least), most);
  hi = std::fmin(std::fmax(hi, least), most);
  if (lo == hi) {
    return formatShortest(lo);
  }
  return formatShortest(lo) + " or " + formatShortest(hi);
}

// The tests run from general to specific and stop at the first that fails; later ones rely on v
// being finite and positive.
void checkExtent(std::vector<std::string>& out, const std::string& opt, const char* name, double v,
                 double step, double largest, const char* why) {
  // Written as !(v > 0) so that NaN, for which every comparison is false, is caught as well.
  if (!(v > 0) || !std::isfinite(v)) {
    out.push_back(opt + ": the window " + name +
                  " must be a positive whole number of pixels; got " + formatShortest(v));
    return;
  }
  // Also catches fractions: 31 / 2 = 15.5 and 32.5 / 4 = 8.125 are both not whole. Dividing by 2
  // or 4 only changes the exponent at these sizes, so no rounding blurs the test.
  if (!whole(v / step)) {
    out.push_back(opt + ": the window " + name + " must be " +
                  (step == 4 ? "a multiple of 4" : "even") + ", such as " +
                  nearby(v, step, 4, largest) + "; got " + formatShortest(v) + ": " + why);
    return;
  }
  // With step 4 a positive multiple is already at least 4, so only a width of 2 gets this far.
  if (v < 4) {
    out.push_back(opt + ": the window " + name + " must be at least 4; got " + formatShortest(v) +
                  ": the first window would start outside the image");
    return;
  }
  if (v > largest) {
    out.push_back(opt + ": the window " + name + " must be at most " + formatShortest(largest) +
                  "; got " + formatShortest(v) +
                  ": windows lie on 480 x 640 frames and the first and last window centres stay "
                  "three quarters of a window from the frame's edges");
  }
}

void checkOverlap(std::vector<std::string>& out, const std::string& opt, double v) {
  const std::string head = opt +
                           ": the overlap is the fraction of a window that neighbouring "
                           "windows share, at least 0 and below 1; got " +
                           formatShortest(v);
  // NaN has to be tested first, since it would fail each comparison below and pass as valid.
  if (std::isnan(v)) {
    out.push_back(head);
  } else if (v == 1) {
    out.push_back(head + ", which would put every window in the same place");
  } else if (v > 1 && v < 100) {
    // Values between 1 and 100 are taken for percentages: 75 brings the suggestion 0.75. From 100
    // up the result would be 1 or more, so no suggestion is made.
    out.push_back(head + "; did you mean " + formatShortest(v / 100) + "?");
  } else if (v < 0 || v >= 1) {
    out.push_back(head);
  }
}

// The order decides which message a mixed pair gets: 0 with -3 is reported as negative, 5 with 0
// as a single zero. Both 0 is valid and stands for the default.
void checkLimits(std::vector<std::string>& out, const std::string& opt, double u, double v) {
  const std::string head = opt + ": " + pairText(u, v) + ": ";
  if (std::isnan(u) || std::isnan(v)) {
    out.push_back(head + "the displacement limits must be numbers");
  } else if (u == 0 && v == 0) {
    return;
  } else if (u < 0 || v < 0) {
    out.push_back(head + "the displacement limits must be positive, or both 0 for the default "
                         "(a third of the window extents): a negative limit rejects every window");
  } else if (u == 0 || v == 0) {
    out.push_back(head + "give both limits positive, or both 0 for the default (a third of the "
                         "window extents): a limit of 0 rejects every window that moves at all "
                         "along that axis");
  }
}

} // namespace

std::optional<std::string> checkAnalysisSettings(const WindowSettings& s,
                                                 const SettingNames& names) {
  std::vector<std::string> problems;
  const std::string window = names.window + names.separator + pairText(s.height, s.width);
  checkExtent(problems, window, "height (rows)", s.height, 4, kLargestWindowHeight,
              "the search region reaches a quarter of the window height beyond the window on "
              "every side, and that margin must be a whole number of pixels");
  checkExtent(problems, window, "width (columns)", s.width, 2, kLargestWindowWidth,
              "window centres lie halfway between pixels, so a window starts on a whole pixel "
              "only when its width is even");
  // Compared with the image only when both extents passed, so a window that is already refused
  // does not bring a second complaint.
  if (problems.empty() &&
      (static_cast<double>(s.imageRows) < s.height || static_cast<double>(s.imageCols) < s.width)) {
    problems.push_back(window + ": the image (" + std::to_string(s.imageRows) + " x " +
                       std::to_string(s.imageCols) +
                       " pixels, rows x columns) is smaller than one window");
  }
  const std::string overlap =
      names.overlap + names.separator + pairText(s.overlapRows, s.overlapCols);
  checkOverlap(problems, overlap, s.overlapRows);
  // An overlap given once for both axes would otherwise be reported twice in the same words; two
  // NaNs need their own test to count as equal.
  const bool sameOverlap =
      s.overlapCols == s.overlapRows || (std::isnan(s.overlapCols) && std::isnan(s.overlapRows));
  if (!sameOverlap) {
    checkOverlap(problems, overlap, s.overlapCols);
  }
  // Only the bare name is passed, because checkLimits adds the values itself after a colon.
  checkLimits(problems, names.maxDisp, s.maxDispRows, s.maxDispCols);
  if (problems.empty()) {
    return std::nullopt;
  }
  std::string message;
  for (const std::string& p : problems) {
    message += message.empty() ? p : "\n" + p;
  }
  return message;
}

} // namespace tavlo
