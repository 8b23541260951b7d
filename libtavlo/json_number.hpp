// Doubles as JSON numbers, the same way in every document the program writes.
#pragma once

#include <nlohmann/json.hpp>

namespace tavlo {

// A whole double below 2^53 in magnitude becomes an integer (16, not 16.0), so that counts and
// window sizes read back as integers; NaN and infinities become null, JSON having neither.
nlohmann::ordered_json jsonNumber(double v);

} // namespace tavlo
