/*
 * Renders one run's results as Tecplot text, passing the grid layers and the run's settings to the
 * renderer under a title built from the image file names.
 */
#include <filesystem>

#include "libtavlo/derive/tecplot.hpp"
#include "libtavlo/writers.hpp"

namespace tavlo {

std::string renderTecplotField(const Results& r, const RunInfo& info) {
  auto name = [](const std::string& path) {
    return plainText(std::filesystem::path(path).filename().string());
  };
  // The first image's name alone decides whether both names appear.
  const std::string title = info.image1.empty() ? std::string("tavlo displacement field")
                                                : "tavlo displacement field " + name(info.image1) +
                                                      " to " + name(info.image2);
  return renderTecplot(gridLayersOf(r, runSettingsText(info)), title, "field");
}

} // namespace tavlo
