// The checks of a run's settings and images before the analysis sees them, as the program's
// errors.
#pragma once

#include <cstddef>
#include <string>

#include "libtavlo/derive/setting_names.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/parameters.hpp"

namespace tavlo {

// Throws UsageError, one line per problem, when the analysis cannot use the window settings on
// images of rows x cols (checkAnalysisSettings); SIZE_MAX for either size leaves out the checks
// that need the images.
void checkWindowSettings(const Parameters& p, std::size_t rows, std::size_t cols,
                         const SettingNames& names = {});

// Throws IoError when the two images differ in size and UsageError when the window settings do
// not suit them.
void checkImagePair(const Parameters& p, const Image& im1, const Image& im2,
                    const std::string& name1, const std::string& name2);

} // namespace tavlo
