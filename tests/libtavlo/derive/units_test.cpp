// --scale, --dt and --units: the accepted forms and the errors for the rest.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "libtavlo/derive/units.hpp"
#include "libtavlo/option_error.hpp"

namespace {

using Opt = std::optional<std::string_view>;
// Feeds parseUnits combinations of the three options, with none for one not given. Accepted rows
// check the resulting scale and unit names; refused rows check that the OptionError names the
// right option and says what is wrong. Each row is traced by its own option texts, so a failure
// identifies it.
constexpr Opt none = std::nullopt;

// vectorScale is lengthPerPixel divided by the time step in seconds, or lengthPerPixel alone
// without one. For "12.5px/mm" and "2ms", a pixel is 1 / 12.5 = 0.08 mm and the scale is 0.08 /
// 0.002 = 40 mm/s.
struct Good {
  Opt scale, dt, units;
  double lengthPerPixel;
  const char* positionUnit;
  const char* vectorUnit;
  const char* gradientUnit;
  double vectorScale;
};

TEST(Units, AcceptedForms) {
  const Good cases[] = {
      {none, none, none, 1.0, "px", "px", "1", 1.0},
      {none, "0.5", none, 1.0, "px", "px/s", "1/s", 2.0},
      {"0.08", none, "mm", 0.08, "mm", "mm", "1", 0.08},
      {"0.08mm/px", none, none, 0.08, "mm", "mm", "1", 0.08},
      {" 0.08 mm / px ", none, "mm", 0.08, "mm", "mm", "1", 0.08},
      {"12.5px/mm", "2ms", none, 0.08, "mm", "mm/s", "1/s", 40.0},
      {"4 pixels/um", "500us", "um", 0.25, "um", "um/s", "1/s", 500.0},
      {"2e-3m/pixel", "1e-3 s", none, 0.002, "m", "m/s", "1/s", 2.0},
      {"+1.5", "10ns", "\xC2\xB5m", 1.5, "\xC2\xB5m", "\xC2\xB5m/s", "1/s", 1.5e8},
      {"1", none, "px", 1.0, "px", "px", "1", 1.0},
      {none, none, "px", 1.0, "px", "px", "1", 1.0},
  };
  for (const Good& k : cases) {
    SCOPED_TRACE(std::string(k.scale.value_or("-")) + " " + std::string(k.dt.value_or("-")) + " " +
                 std::string(k.units.value_or("-")));
    const tavlo::Units u = tavlo::parseUnits(k.scale, k.dt, k.units);
    EXPECT_DOUBLE_EQ(u.lengthPerPixel, k.lengthPerPixel);
    EXPECT_EQ(u.positionUnit(), k.positionUnit);
    EXPECT_EQ(u.vectorUnit(), k.vectorUnit);
    EXPECT_EQ(u.gradientUnit(), k.gradientUnit);
    // The tolerance is relative because the expected scales run from 0.08 to 1.5e8; a fixed one
    // would be too loose for the first or too tight for the last.
    EXPECT_NEAR(u.vectorScale(), k.vectorScale, 1e-12 * k.vectorScale);
  }
}

struct Bad {
  Opt scale, dt, units;
  const char* option;
  const char* says; // a part of the message
};

// Two rows test the range of a double: 1e400 is too large to represent, and 1e-300ns is 1e-309 s,
// below the smallest normal value.
TEST(Units, ErrorsNameTheOptionAndWhatIsExpected) {
  const Bad cases[] = {
      {"0", none, "mm", "--scale", "greater than 0"},
      {"-0.08", none, "mm", "--scale", "greater than 0"},
      {"abc", none, "mm", "--scale", "is not a length per pixel"},
      {"nan", none, "mm", "--scale", "is not"},
      {"inf", none, "mm", "--scale", "is not"},
      {"1e400", none, "mm", "--scale", "is not"},
      {"0.08", none, none, "--scale", "needs a length unit: add --units mm"},
      {"0.08mm", none, none, "--scale", "12.5px/mm"},
      {"12.5px/px", none, none, "--scale", "relates pixels to pixels"},
      {"12.5px/m m", none, none, "--scale", "is not a unit name"},
      {"12.5px/mm", none, "cm", "--units", "disagrees with --scale"},
      {"0.5", none, "px", "--scale", "name a length unit"},
      {none, none, "mm", "--units", "needs --scale"},
      {"1", none, "mm2", "--units", "is not a unit name"},
      {"1", none, "mm\"", "--units", "is not a unit name"},
      {"1", none, "averyveryverylongunit", "--units", "at most 16"},
      {none, "0", none, "--dt", "greater than 0"},
      {none, "-1", none, "--dt", "greater than 0"},
      {none, "2 minutes", none, "--dt", "is not a time unit"},
      {none, "fast", none, "--dt", "is not a time in seconds"},
      {none, "1e-300ns", none, "--dt", "too small"},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(std::string(k.scale.value_or("-")) + " " + std::string(k.dt.value_or("-")) + " " +
                 std::string(k.units.value_or("-")));
    try {
      tavlo::parseUnits(k.scale, k.dt, k.units);
      // Reached only if nothing was thrown. It records the failure and lets the remaining rows
      // run; an exception of another type is not caught here and ends the test.
      ADD_FAILURE() << "accepted";
    } catch (const tavlo::OptionError& e) {
      EXPECT_EQ(e.option(), k.option);
      const std::string what = e.what();
      // Searching backwards from position 0 can match only at the start, so the message must begin
      // with the option.
      EXPECT_EQ(what.rfind(std::string(k.option) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(k.says), std::string::npos) << what;
    }
  }
}

} // namespace
