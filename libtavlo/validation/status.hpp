// The status of one window of a displacement field after validation and replacement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavlo {

// Each status has a stable word (what outputs write) and a small integer code (what numeric
// outputs such as NPY layers store); neither ever changes meaning. The codes are the
// enumerator values.
enum class Status : std::uint8_t {
  valid = 0,          // passed every test that was asked for
  rejected = 1,       // the analysis gave no vector (NaN)
  masked = 2,         // the window lies in the mask
  lowCorrelation = 3, // correlation coefficient below the minimum (or not computable)
  lowPeakRatio = 4,   // best to second-best correlation peak below the minimum
  outsideLimits = 5,  // outside the global limits, or beyond k standard deviations
  medianOutlier = 6,  // failed the normalised median test
  replaced = 7,       // was an outlier; its vector was filled from its neighbours
  notComputed = 8,    // never analysed (e.g. outside the image)
};

inline constexpr std::size_t kStatusCount = 9;

// All statuses in code order.
inline constexpr std::array<Status, kStatusCount> kAllStatuses = {
    Status::valid,          Status::rejected,     Status::masked,
    Status::lowCorrelation, Status::lowPeakRatio, Status::outsideLimits,
    Status::medianOutlier,  Status::replaced,     Status::notComputed};

// "valid", "rejected", "masked", "low-correlation", "low-peak-ratio", "outside-limits",
// "median-outlier", "replaced", "not-computed".
std::string_view statusWord(Status s);
constexpr int statusCode(Status s) {
  return static_cast<int>(s);
}

// The status of a word or code; nullopt when there is none (exact, case-sensitive match).
std::optional<Status> parseStatus(std::string_view word);
std::optional<Status> statusFromCode(int code);

// True for the statuses that count as a failed test: the ones replacement may fill (rejected,
// low correlation, low peak ratio, outside limits, median outlier). Masked and not-computed
// windows are not outliers: there is nothing there to measure.
constexpr bool isOutlier(Status s) {
  return s == Status::rejected || s == Status::lowCorrelation || s == Status::lowPeakRatio ||
         s == Status::outsideLimits || s == Status::medianOutlier;
}

// Windows per status, indexed by code.
struct StatusCounts {
  std::array<std::size_t, kStatusCount> n{};
  std::size_t operator[](Status s) const { return n[static_cast<std::size_t>(s)]; }
  std::size_t total() const;
};
StatusCounts countStatuses(std::span<const Status> status);

} // namespace tavlo
