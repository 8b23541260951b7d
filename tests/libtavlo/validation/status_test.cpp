/*
 * Checks the status vocabulary against one hand-written table, which drives both the round trip
 * through words and codes and the outlier classification. Separate cases cover refused input and
 * counting.
 */
#include <gtest/gtest.h>

#include "libtavlo/validation/status.hpp"

namespace tavlo {
namespace {

// The words and codes are what outputs store and read back: they must never change.
struct Named {
  Status status;
  const char* word;
  int code;
};
// A new status needs a row here, since the first test compares the table's length with
// kStatusCount.
constexpr Named kNamed[] = {
    {Status::valid, "valid", 0},
    {Status::rejected, "rejected", 1},
    {Status::masked, "masked", 2},
    {Status::lowCorrelation, "low-correlation", 3},
    {Status::lowPeakRatio, "low-peak-ratio", 4},
    {Status::outsideLimits, "outside-limits", 5},
    {Status::medianOutlier, "median-outlier", 6},
    {Status::replaced, "replaced", 7},
    {Status::notComputed, "not-computed", 8},
};

TEST(Status, WordsAndCodesAreStableAndReadBack) {
  ASSERT_EQ(std::size(kNamed), kStatusCount);
  for (const Named& n : kNamed) {
    SCOPED_TRACE(n.word);
    EXPECT_EQ(statusWord(n.status), n.word);
    EXPECT_EQ(statusCode(n.status), n.code);
    EXPECT_EQ(parseStatus(n.word), n.status);
    EXPECT_EQ(statusFromCode(n.code), n.status);
    // The code doubles as the index into kAllStatuses, so medianOutlier, code 6, must sit at index
    // 6.
    EXPECT_EQ(kAllStatuses[static_cast<std::size_t>(n.code)], n.status);
  }
}

TEST(Status, UnknownWordsAndCodesAreNotStatuses) {
  // Matching is exact: case, an underscore for the hyphen or a trailing space each make a word
  // unknown.
  for (const char* w : {"", "Valid", "low_correlation", "valid ", "outlier", "nan"}) {
    EXPECT_EQ(parseStatus(w), std::nullopt) << w;
  }
  // 9 is the first code past notComputed, 8.
  for (int c : {-1, 9, 255}) {
    EXPECT_EQ(statusFromCode(c), std::nullopt) << c;
  }
}

TEST(Status, OutliersAreTheFailedTests) {
  for (const Named& n : kNamed) {
    // Codes 1 and 3 to 6 count as outliers; valid, masked, replaced and notComputed do not.
    const bool expected = n.code == 1 || (n.code >= 3 && n.code <= 6);
    EXPECT_EQ(isOutlier(n.status), expected) << n.word;
  }
}

TEST(Status, CountsPerStatus) {
  const std::vector<Status> s = {Status::valid,         Status::masked,   Status::valid,
                                 Status::medianOutlier, Status::replaced, Status::valid};
  const StatusCounts c = countStatuses(s);
  EXPECT_EQ(c[Status::valid], 3u);
  EXPECT_EQ(c[Status::masked], 1u);
  EXPECT_EQ(c[Status::medianOutlier], 1u);
  EXPECT_EQ(c[Status::replaced], 1u);
  // A status absent from the input counts as zero, and the total is 3 + 1 + 1 + 1 = 6.
  EXPECT_EQ(c[Status::rejected], 0u);
  EXPECT_EQ(c.total(), s.size());
}

} // namespace
} // namespace tavlo
