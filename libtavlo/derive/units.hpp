// Physical units of a field: how long a pixel is, how long the time between the two frames is,
// and the unit names that outputs write into their metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

struct Units {
  // Length units per pixel, and the name of that length unit ("px" when no scale is given).
  double lengthPerPixel = 1.0;
  std::string length = "px";
  // Time between the two frames of a pair, in seconds. Without it the vectors are displacements
  // between the frames; with it they are velocities (displacement / timeStep).
  std::optional<double> timeStep;

  bool velocity() const { return timeStep.has_value(); }
  // Factors from the analysis's pixels to these units.
  double positionScale() const { return lengthPerPixel; }
  double vectorScale() const { return lengthPerPixel / timeStep.value_or(1.0); }

  const std::string& positionUnit() const { return length; }
  // "px", "mm": a displacement between the frames; "px/s", "mm/s": a velocity.
  std::string vectorUnit() const { return velocity() ? length + "/s" : length; }
  // Of a spatial derivative of the vectors: "1" (a displacement gradient has no dimension) or
  // "1/s" (of a velocity).
  std::string gradientUnit() const { return velocity() ? "1/s" : "1"; }
  const char* vectorQuantity() const { return velocity() ? "velocity" : "displacement"; }
};

// The options as the user wrote them, absent when not given:
//   scale  "0.08" (length units per pixel; the unit comes from --units), "0.08mm/px" (the same
//          with the unit), or "12.5px/mm" (pixels per length unit);
//   dt     "0.002" (seconds), or with a unit: "2ms", "500us", "0.5 s" (s, ms, us, µs, ns);
//   units  the length unit's name: letters only, at most 16 ("mm", "um", "µm", "in").
// Throws OptionError naming the option for a number that is not positive and finite, a unit
// name that is not a name, a scale without a unit, --units without a scale, and unit names that
// disagree between --scale and --units.
Units parseUnits(std::optional<std::string_view> scale, std::optional<std::string_view> dt,
                 std::optional<std::string_view> units);

} // namespace tavlo
