/*
 * Turns the findings of the window settings check into a UsageError with one line per problem, and
 * compares the sizes of a pair's images before the settings are tried on them.
 */
#include "libtavlo/checks.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "libtavlo/derive/settings_check.hpp"
#include "libtavlo/errors.hpp"

namespace tavlo {

void checkWindowSettings(const Parameters& p, std::size_t rows, std::size_t cols,
                         const SettingNames& names) {
  const WindowSettings w{p.nx_pixel, p.ny_pixel, p.overlap_x, p.overlap_y,
                         p.iu_max,   p.iv_max,   rows,        cols};
  const std::optional<std::string> problems = checkAnalysisSettings(w, names);
  if (!problems)
    return;
  // The end is clamped to the text's length, so the last line is kept without a newline after it:
  // "a\nb" gives "a", then "b", and start becomes 4, past the size of 3.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= problems->size()) {
    const std::size_t end = std::min(problems->find('\n', start), problems->size());
    lines.push_back(problems->substr(start, end - start));
    start = end + 1;
  }
  const std::string first = lines.front();
  lines.erase(lines.begin());
  throw UsageError(first, lines);
}

void checkImagePair(const Parameters& p, const Image& im1, const Image& im2,
                    const std::string& name1, const std::string& name2) {
  auto size = [](const Image& im) {
    return std::to_string(im.rows) + " x " + std::to_string(im.cols);
  };
  if (im1.rows != im2.rows || im1.cols != im2.cols)
    throw IoError("the images differ in size: '" + name1 + "' is " + size(im1) + " and '" + name2 +
                  "' is " + size(im2) + " (rows x columns)");
  // The sizes are equal by now, so the first image's stand for both.
  checkWindowSettings(p, static_cast<std::size_t>(im1.rows), static_cast<std::size_t>(im1.cols));
}

} // namespace tavlo
