#include "libtavlo/outputs.hpp"

namespace tavlo {

void stageOutput(OutputSet& set, Format format, const std::filesystem::path& target,
                 const OutputData& data) {
  set.stageContent(target, formatInfo(format).render(data));
}

std::string plotTitle(const std::string& image1, const std::string& image2) {
  return std::filesystem::path(image1).filename().string() + " \u2192 " +
         std::filesystem::path(image2).filename().string();
}

} // namespace tavlo
