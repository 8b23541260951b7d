// Statistics over time of a sequence of displacement fields, per window and over the fields in
// which the window has a valid vector: the means of u and v, their standard deviations, the
// Reynolds stress u'v' and the number of samples; and the mean, standard deviation and samples
// of every further layer of the fields (the derived fields: strains, vorticity, ...) over the
// fields in which that layer has a value. One pass, with the numerically stable updates
// of Welford (one field) and of Chan, Golub and LeVeque (two partial results), so that memory
// holds the accumulators and nothing of the fields already seen.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libtavlo/field.hpp"

namespace tavlo {

class WindowStats {
public:
  WindowStats() = default; // no field yet
  explicit WindowStats(const Field& field);

  // Adds one more field. Throws ProgramError when its grid or its further layers differ from
  // the fields' before.
  void add(const Field& field);
  // Appends the fields of `later`, as if they had been added one by one after these. Merging
  // with an accumulator that holds no field changes nothing, to the bit. Throws ProgramError
  // when the grids differ.
  void merge(const WindowStats& later);

  std::size_t fields() const { return fields_; }
  bool empty() const { return fields_ == 0; }
  // Valid samples of window k (column-major over the grid, like the field's layers).
  double samples(std::size_t k) const { return n_[k]; }

  // The statistics as a field over the same grid: u and v are the means, then u_std and v_std
  // (the root mean square of u' = u - mean u and of v'), uv (the mean of u'v') and n (the
  // valid samples). The fluctuation moments divide by n, as Reynolds stresses do. A window
  // without a valid sample has NaN everywhere but n. Then, for every further layer L of the
  // fields: L (its mean), L_std and L_n, alike. Throws ProgramError when empty.
  Field result() const;

private:
  // One further layer's samples, mean and sum of squared deviations per window.
  struct Scalar {
    std::string name;
    std::vector<double> n, mean, m2;
  };

  void takeGrid(const Field& field);
  void requireSameGrid(const std::vector<double>& xi, const std::vector<double>& yi) const;
  void requireSameLayers(const std::vector<std::string>& names) const;

  std::vector<double> xi_, yi_;
  // Per window: samples, means, sums of squared deviations and the co-moment.
  std::vector<double> n_, meanU_, meanV_, m2u_, m2v_, cuv_;
  std::vector<Scalar> scalars_;
  std::size_t fields_ = 0;
};

// Combines one accumulator per pair in a fixed order, a binary tree over the pair numbers,
// whatever order they arrive in: the statistics are the same to the last bit for any number
// of workers and for a run resumed after an interruption. Memory: the partial results whose
// neighbours have not arrived yet, about log2(pairs) when the pairs arrive roughly in order.
class SequenceStats {
public:
  explicit SequenceStats(std::size_t pairs);

  // The accumulator of pair `pair` (an empty one for a pair without a field). Each pair once;
  // throws std::logic_error on a repeat or a pair number out of range, ProgramError when the
  // grids differ (the statistics are then lost).
  void add(std::size_t pair, WindowStats stats);

  std::size_t pairs() const { return pairs_; }
  std::size_t received() const { return received_; }
  bool complete() const { return total_.has_value(); }
  // Every pair's accumulator merged, in pair order. Throws std::logic_error before complete().
  const WindowStats& total() const;
  // Partial results held now.
  std::size_t held() const { return pending_.size(); }

private:
  std::size_t pairs_, received_ = 0;
  std::vector<bool> seen_;
  std::map<std::pair<int, std::size_t>, WindowStats> pending_; // (level, index) -> node
  std::optional<WindowStats> total_;
};

// The arrays a worker sends its parent for the statistics: the grid, u and v and every further
// layer with its name, as bytes.
std::string packField(const Field& field);
// Throws ProgramError when the bytes are not a packed field.
Field unpackField(std::span<const char> bytes);

} // namespace tavlo
