/*
 * Connects a finished analysis to its output set: the format's own render function makes the
 * bytes, and they reach the target only when the set is committed.
 */
#include "libtavlo/outputs.hpp"

namespace tavlo {

void stageOutput(OutputSet& set, Format format, const std::filesystem::path& target,
                 const OutputData& data) {
  set.stageContent(target, formatInfo(format).render(data));
}

// Lists im1 before im2 and leaves out undamaged images, so a sound pair gives an empty list.
std::vector<std::pair<std::string, std::string>> damageOf(const Image& im1, const Image& im2) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!im1.damage.empty())
    out.emplace_back("im1", im1.damage);
  if (!im2.damage.empty())
    out.emplace_back("im2", im2.damage);
  return out;
}

std::string plotTitle(const std::string& image1, const std::string& image2) {
  return std::filesystem::path(image1).filename().string() + " \u2192 " +
         std::filesystem::path(image2).filename().string();
}

} // namespace tavlo
