#include "symmetry.hpp"

namespace zelrt::fft {
namespace {

// The input columns of a complex batch: value t of column c, t < keep (the rest are zeros).
struct Columns {
  const vec::ColumnTests& tests;
  const double* in;
  int32_t m, L, k, keep;
  const double* column(int32_t c) const { return in + 2 * static_cast<std::ptrdiff_t>(c) * m; }
};

bool conjugates(const Columns& x, int32_t c, int32_t d) {
  return x.tests.conjugate(x.column(c), x.column(d), x.keep);
}

// Only for columns of at least L values, where the reversal stays inside the column.
bool conjugateReversed(const Columns& x, int32_t c, int32_t d) {
  return x.m >= x.L && x.tests.conjugateReversed(x.column(c), x.column(d), x.L);
}

bool realColumn(const Columns& x, int32_t c) {
  return x.tests.real(x.column(c), x.keep);
}

bool selfPaired(int32_t c, int32_t k) {
  return c == 0 || 2 * c == k;
}

} // namespace

void SymmetricLanes::reset() {
  first_.clear();
  mirrored_.clear();
  hermitian_.clear();
  hermitian2_.clear();
  symmetrize_.clear();
  realify_.clear();
  mirror_ = vec::Mirror::None;
}

bool SymmetricLanes::find(const vec::ColumnTests& tests, const double* in, int32_t m, int32_t L,
                          int32_t k) {
  reset();
  const Columns x{tests, in, m, L, k, m < L ? m : L};
  // Mirror pairs c, k - c of one kind: the first kind with a match is taken.
  for (const vec::Mirror kind :
       {vec::Mirror::ConjugateColumn, vec::Mirror::ConjugateReversedColumn}) {
    paired_.assign(k, 0);
    int32_t pairs = 0;
    for (int32_t c = 1; c < k - c; ++c) {
      const bool mirror = kind == vec::Mirror::ConjugateColumn ? conjugates(x, c, k - c)
                                                               : conjugateReversed(x, c, k - c);
      if (mirror) {
        paired_[c] = paired_[k - c] = 1;
        first_.push_back(c);
        mirrored_.push_back(k - c);
        ++pairs;
      }
    }
    if (pairs == 0) {
      continue;
    }
    mirror_ = kind;
    for (int32_t c = 0; c < k; ++c) {
      if (paired_[c] != 0) {
        continue;
      }
      first_.push_back(c);
      mirrored_.push_back(-1);
      if (selfPaired(c, k)) {
        if (kind == vec::Mirror::ConjugateColumn && realColumn(x, c)) {
          symmetrize_.push_back(c);
        } else if (kind == vec::Mirror::ConjugateReversedColumn && conjugateReversed(x, c, c)) {
          realify_.push_back(c);
        }
      }
    }
    return true;
  }
  // Hermitian columns, two to a lane; the others as they are.
  std::vector<int32_t>& others = others_;
  others.clear();
  for (int32_t c = 0; c < k; ++c) {
    if (conjugateReversed(x, c, c)) {
      if (hermitian_.size() == hermitian2_.size()) {
        hermitian_.push_back(c);
      } else {
        hermitian2_.push_back(c);
      }
    } else {
      others.push_back(c);
    }
  }
  if (hermitian_.empty()) {
    return false;
  }
  if (hermitian2_.size() < hermitian_.size()) {
    hermitian2_.push_back(-1);
  }
  for (int32_t c : others) {
    first_.push_back(c);
    mirrored_.push_back(-1);
  }
  return true;
}

std::vector<vec::Batch> SymmetricLanes::batches(const vec::Batch& plain) const {
  std::vector<vec::Batch> runs;
  if (!first_.empty()) {
    vec::Batch b = plain;
    b.lanes = static_cast<int32_t>(first_.size());
    b.first = first_.data();
    b.second = nullptr;
    b.mirror = mirror_;
    b.mirrored = mirror_ == vec::Mirror::None ? nullptr : mirrored_.data();
    runs.push_back(b);
  }
  if (!hermitian_.empty()) {
    vec::Batch b = plain;
    b.input = vec::LaneInput::HermitianPair;
    b.lanes = static_cast<int32_t>(hermitian_.size());
    b.first = hermitian_.data();
    b.second = hermitian2_.data();
    b.mirror = vec::Mirror::None;
    b.mirrored = nullptr;
    runs.push_back(b);
  }
  return runs;
}

void SymmetricLanes::finish(double* out, int32_t L) const {
  // The transform of a real column: X(q) and X(L - q) become (X(q) + conj X(L - q)) / 2 and its
  // conjugate, as for real input.
  for (int32_t c : symmetrize_) {
    double* X = out + 2 * static_cast<std::ptrdiff_t>(c) * L;
    for (int32_t q = 0; 2 * q <= L; ++q) {
      const int32_t r = q == 0 ? 0 : L - q;
      const double re = (X[2 * q] + X[2 * r]) * 0.5;
      const double im = (X[2 * q + 1] - X[2 * r + 1]) * 0.5;
      X[2 * q] = re;
      X[2 * q + 1] = im;
      if (r != q) {
        X[2 * r] = re;
        X[2 * r + 1] = -im;
      }
    }
  }
  // The transform of a Hermitian column is real.
  for (int32_t c : realify_) {
    double* X = out + 2 * static_cast<std::ptrdiff_t>(c) * L;
    for (int32_t q = 0; q < L; ++q) {
      X[2 * q + 1] = 0.0;
    }
  }
}

} // namespace zelrt::fft
