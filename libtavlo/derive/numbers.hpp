// Numbers as users write them and as text outputs print them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// The shortest decimal that reads back as the same double (std::to_chars without a precision).
// NaN prints as "NaN", infinities as "Inf" and "-Inf"; negative zero prints as "0".
std::string formatShortest(double v);

// The analysis locates peaks to 1/perUnit of a pixel, and subtracting the integer peak position
// leaves a few units of rounding in the last place (1.2409999999999997 for 1.241). This returns
// the double nearest to the multiple of 1/perUnit that v stands for, so that formatShortest
// prints "1.241"; a v that is not within 1e-6 quanta of such a multiple comes back unchanged.
double snapToQuantum(double v, double perUnit = 1000.0);

// A finite decimal number in std::from_chars syntax, with an optional leading '+'. Nothing else
// may precede or follow it.
std::optional<double> readNumber(std::string_view text);

} // namespace tavlo
