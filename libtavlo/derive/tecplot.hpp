// Tecplot ASCII: one ordered zone of cols x rows points in POINT packing, one line per point,
// x varying fastest. Variable names carry their units ("u [mm/s]"); the metadata goes into
// DATASETAUXDATA records. The format has no NaN: a NaN is written as 0, and the byte layers
// (valid, derived_valid) say which values are measured.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "libtavlo/derive/layers.hpp"

namespace tavlo {

// Throws std::invalid_argument when g.check() does, or when the title or zone name holds a
// double quote or a control character.
std::string renderTecplot(const GridLayers& g, std::string_view title, std::string_view zone);
void writeTecplot(std::ostream& out, const GridLayers& g, std::string_view title,
                  std::string_view zone);

} // namespace tavlo
