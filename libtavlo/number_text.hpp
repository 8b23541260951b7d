// Numbers as text in the written formats.
#pragma once

#include <string>

namespace tavlo {

// Shortest text that reads back as the same double; "NaN", "Inf", "-Inf" for the others.
std::string formatNumber(double v);

} // namespace tavlo
