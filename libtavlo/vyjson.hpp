// Host values as JSON, for showing what the extension reports about itself.
#pragma once

#include <nlohmann/json.hpp>

#include "vy/value.hpp"

namespace tavlo {

// A struct becomes an object with its fields in order (a struct array, an array of them);
// char becomes a string; a 1 x 1 value a number or boolean; a 1 x N or N x 1 value a flat
// array; other matrices arrays of rows. Whole doubles are written as integers, NaN as null,
// a complex number as [re, im].
nlohmann::ordered_json toJson(vy::View value);

} // namespace tavlo
