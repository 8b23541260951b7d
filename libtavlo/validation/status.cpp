/*
 * Maps statuses to words and codes and back and tallies them, using the enumerator value as the
 * index throughout, so kWords, kAllStatuses and the enum must keep the same order.
 */
#include "libtavlo/validation/status.hpp"

#include <numeric>

namespace tavlo {

namespace {

// Indexed by code.
constexpr std::array<std::string_view, kStatusCount> kWords = {
    "valid",          "rejected",       "masked",   "low-correlation", "low-peak-ratio",
    "outside-limits", "median-outlier", "replaced", "not-computed"};

} // namespace

std::string_view statusWord(Status s) {
  return kWords.at(static_cast<std::size_t>(s));
}

std::optional<Status> parseStatus(std::string_view word) {
  for (Status s : kAllStatuses) {
    if (kWords[static_cast<std::size_t>(s)] == word) {
      return s;
    }
  }
  return std::nullopt;
}

std::optional<Status> statusFromCode(int code) {
  // The lookup below is unchecked, so this test has to come first: 8 gives notComputed, while 9
  // and -1 give nullopt.
  if (code < 0 || code >= static_cast<int>(kStatusCount)) {
    return std::nullopt;
  }
  return kAllStatuses[static_cast<std::size_t>(code)];
}

std::size_t StatusCounts::total() const {
  return std::accumulate(n.begin(), n.end(), std::size_t{0});
}

StatusCounts countStatuses(std::span<const Status> status) {
  StatusCounts c;
  for (Status s : status) {
    ++c.n.at(static_cast<std::size_t>(s));
  }
  return c;
}

} // namespace tavlo
