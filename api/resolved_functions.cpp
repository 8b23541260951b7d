/*
 * Hands out the text entries by index from a constant array, after a compile-time loop has
 * measured each one up to its terminator.
 */
#include "api/resolved_functions.h"

namespace {

constexpr const char* kEntries[kZelResolvedEntryCount] = {
#include "api/resolved_functions.inc"
};

constexpr bool entriesHaveTheirSizes() {
  for (int32_T i = 0; i < kZelResolvedEntryCount; ++i) {
    const int32_T want = i < 339 ? 256 : (i == 339 ? 76 : 0);
    int32_T n = 0;
    while (kEntries[i][n] != '\0') {
      ++n;
    }
    if (n != want) {
      return false;
    }
  }
  return true;
}
static_assert(entriesHaveTheirSizes(), "resolved-functions entries of the wrong size");

} // namespace

const char* zelResolvedFunctionsEntry(int32_T index) {
  // Index 340 is the last valid one; below 0 or beyond it the caller gets null.
  return index >= 0 && index < kZelResolvedEntryCount ? kEntries[index] : nullptr;
}
