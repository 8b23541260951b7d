// Window schedules: parsing and the rules a schedule must keep.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "libtavlo/deform/schedule.hpp"

namespace {

using tavlo::parseSchedule;
using tavlo::PassSchedule;
using tavlo::ScheduleError;
using tavlo::WindowSettings;

// A schedule text, the pass count given with it and the (rows, cols) window expected for each
// pass. With count 0 the list sets the number of passes, so "64,32,32" gives three; a larger count
// repeats the last window, so "64, 32" with 4 gives 64, 32, 32, 32.
struct Good {
  const char* text;
  int passes;
  std::vector<std::pair<double, double>> windows;
};

TEST(ScheduleTest, Parses) {
  const Good cases[] = {
      {"64,32,32", 0, {{64, 64}, {32, 32}, {32, 32}}},
      {"32", 3, {{32, 32}, {32, 32}, {32, 32}}},
      {"64, 32", 4, {{64, 64}, {32, 32}, {32, 32}, {32, 32}}},
      {" 64x48 ,32X32", 0, {{64, 48}, {32, 32}}},
      {"320x426", 1, {{320, 426}}},
      {"48x24,48x24", 0, {{48, 24}, {48, 24}}},
  };
  // The two overlaps differ so that a parser that swapped them would fail; the text carries only
  // window sizes, so these values must reach every pass from the base.
  WindowSettings base;
  base.overlapRows = 0.75;
  base.overlapCols = 0.25;
  base.maxU = 5;
  for (const Good& c : cases) {
    const PassSchedule s = parseSchedule(c.text, c.passes, base);
    // Fatal, because the loop below indexes the expected windows by the parsed pass number and
    // would run past their end if there were too many passes.
    ASSERT_EQ(s.passes.size(), c.windows.size()) << c.text;
    for (std::size_t p = 0; p < s.passes.size(); ++p) {
      EXPECT_EQ(s.passes[p].rows, c.windows[p].first) << c.text << " pass " << p + 1;
      EXPECT_EQ(s.passes[p].cols, c.windows[p].second) << c.text << " pass " << p + 1;
      EXPECT_EQ(s.passes[p].overlapRows, 0.75);
      EXPECT_EQ(s.passes[p].overlapCols, 0.25);
      EXPECT_EQ(s.passes[p].maxU, 5);
    }
  }
}

// The message is a fragment searched for in the error text, so it may leave out the beginning or
// the end.
struct Bad {
  const char* text;
  int passes;
  const char* message;
};

TEST(ScheduleTest, RejectsSchedulesThatCannotWork) {
  // Each side is compared on its own: 32x48 after 64x32 is refused for its 48 columns although its
  // area is smaller. 324 is a multiple of 4 and 428 of 2, so those two fail on the upper limit
  // alone.
  const Bad cases[] = {
      {"32,64", 0,
       "pass 2: window 64x64 is larger than 32x32 in pass 1; later passes must use "
       "windows no larger than earlier ones"},
      {"64x32,32x48", 0, "pass 2: window 32x48 is larger than 64x32 in pass 1"},
      {"32", -1, "the number of passes, -1, must be 1 or more"},
      {"64,32,32", 2, "the schedule '64,32,32' lists 3 windows but only 2 passes were asked for"},
      {"32", 17, "17 passes were asked for; at most 16 are allowed"},
      {"", 0, "window 1 of the schedule '' is empty"},
      {"64,,32", 0, "window 2 of the schedule '64,,32' is empty"},
      {"64,", 0, "window 2 of the schedule '64,' is empty"},
      {"32.5", 0, "window 1 of the schedule, '32.5', is not a window size"},
      {"64,abc", 0, "window 2 of the schedule, 'abc', is not a window size"},
      {"32x", 0, "'32x', is not a window size"},
      {"-32", 0, "pass 1: window height -32 must be a whole number of pixels from 1 to 320"},
      {"0", 3, "pass 1: window height 0 must be a whole number"},
      {"30", 0, "pass 1: window height 30 must be a multiple of 4"},
      {"32x31", 0, "pass 1: window width 31 must be a multiple of 2"},
      {"324", 0, "pass 1: window height 324 must be a whole number of pixels from 1 to 320"},
      {"64x428", 0, "pass 1: window width 428 must be a whole number of pixels from 1 to 426"},
  };
  for (const Bad& c : cases) {
    try {
      (void)parseSchedule(c.text, c.passes);
      ADD_FAILURE() << "'" << c.text << "' with " << c.passes << " passes: accepted";
    } catch (const ScheduleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << "'" << c.text << "': " << e.what();
    }
  }
}

// These settings have no place in the schedule text, so the check is called directly on a one-pass
// schedule. NaN needs its own case because it compares false with any bound.
TEST(ScheduleTest, ChecksTheOtherSettings) {
  struct Case {
    WindowSettings w;
    const char* message;
  } cases[] = {
      {{32, 32, 1.0, 0.5, 0, 0}, "pass 1: overlap 1 must be a fraction from 0 up to"},
      {{32, 32, 0.5, -0.25, 0, 0}, "overlap -0.25 must be a fraction"},
      {{32, 32, 0.5, 0.5, -1, 0}, "displacement limit -1 must be a finite number of pixels"},
      {{32, 32, 0.5, 0.5, 0, NAN}, "displacement limit nan must be"},
  };
  for (const Case& c : cases) {
    try {
      tavlo::checkSchedule(PassSchedule{{c.w}});
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const ScheduleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // An empty text already fails in the parser, so a schedule without passes is built by hand.
  EXPECT_THROW(tavlo::checkSchedule(PassSchedule{}), ScheduleError);
}

} // namespace
