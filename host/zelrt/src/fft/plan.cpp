#include "plan.hpp"

#include <cmath>
#include <string>

namespace zelrt::fft {
namespace {

// exp(sign 2 pi i num / den), computed in long double and rounded once.
std::pair<double, double> unitRoot(int64_t num, int64_t den, int sign) {
  const long double twoPi = 6.283185307179586476925286766559005768L;
  const long double angle = twoPi * static_cast<long double>(num % den) / den;
  return {static_cast<double>(std::cos(angle)), static_cast<double>(sign * std::sin(angle))};
}

int32_t smallestFactor(int32_t n) {
  for (int32_t p = 2; p * p <= n; ++p) {
    if (n % p == 0) {
      return p;
    }
  }
  return n;
}

int64_t powMod(int64_t base, int64_t exp, int64_t mod) {
  int64_t r = 1;
  base %= mod;
  while (exp > 0) {
    if (exp & 1) {
      r = r * base % mod;
    }
    base = base * base % mod;
    exp >>= 1;
  }
  return r;
}

} // namespace

bool isPrime(int32_t n) {
  return n >= 2 && smallestFactor(n) == n;
}

int32_t primitiveRoot(int32_t p) {
  std::vector<int32_t> factors;
  for (int32_t rest = p - 1; rest > 1;) {
    const int32_t f = smallestFactor(rest);
    factors.push_back(f);
    while (rest % f == 0) {
      rest /= f;
    }
  }
  for (int32_t g = 2;; ++g) {
    bool generates = true;
    for (int32_t f : factors) {
      generates = generates && powMod(g, (p - 1) / f, p) != 1;
    }
    if (generates) {
      return g;
    }
  }
}

VectorPlan::VectorPlan(int32_t length) {
  build(length);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Tables& t = refs_[i];
    nodes_[i].roots = t.roots >= 0 ? tables_[t.roots].data() : nullptr;
    nodes_[i].table = t.table >= 0 ? tables_[t.table].data() : nullptr;
    nodes_[i].perm = t.perm >= 0 ? perms_[t.perm].data() : nullptr;
  }
  plan_.length = length;
  plan_.scratch = nodes_[0].scratch;
  plan_.nodes = nodes_.data();
}

std::size_t VectorPlan::scratchDoubles(int32_t width) const {
  return (2 * static_cast<std::size_t>(plan_.length) + plan_.scratch) * 2 * width;
}

int32_t VectorPlan::rootsOf(int32_t r) {
  for (const auto& [radix, index] : rootTables_) {
    if (radix == r) {
      return index;
    }
  }
  std::vector<double> roots(2 * static_cast<std::size_t>(r));
  for (int32_t j = 0; j < r; ++j) {
    const auto [c, s] = unitRoot(j, r, 1);
    roots[2 * j] = c;
    roots[2 * j + 1] = s;
  }
  tables_.push_back(std::move(roots));
  const auto index = static_cast<int32_t>(tables_.size() - 1);
  rootTables_.emplace_back(r, index);
  return index;
}

int32_t VectorPlan::build(int32_t n) {
  const auto id = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(vec::Node{});
  refs_.push_back(Tables{});
  vec::Node node{};
  Tables refs;
  node.n = n;
  node.child = -1;
  const bool prime = isPrime(n);
  if (n == 1 || n == 2 || n == 4 || (prime && n <= vec::kMaxDirect)) {
    node.kind = vec::kDirect;
    node.radix = n;
    if (n % 2 == 1 && n > 1) {
      refs.roots = rootsOf(n);
    }
  } else if (prime) {
    // Rader: u(a) = x(g^a) convolved with h(s) = w^(g^s). With U the forward transform of u,
    // Q = DFT(U K) gives the convolution at index c when
    //   K(f) = 1/(n-1) sum_s h(s) exp(+2 pi i s f / (n-1)),
    // so the outputs go to g^c, the same permutation as the inputs.
    node.kind = vec::kRader;
    node.radix = n;
    const int32_t n1 = n - 1;
    const int32_t g = primitiveRoot(n);
    std::vector<int32_t> perm(n1);
    int64_t v = 1;
    for (int32_t a = 0; a < n1; ++a) {
      perm[a] = static_cast<int32_t>(v);
      v = v * g % n;
    }
    const long double twoPi = 6.283185307179586476925286766559005768L;
    std::vector<long double> hr(n1), hi(n1), er(n1), ei(n1);
    for (int32_t s = 0; s < n1; ++s) {
      const long double a = twoPi * perm[s] / n;
      hr[s] = std::cos(a);
      hi[s] = -std::sin(a);
      const long double e = twoPi * s / n1;
      er[s] = std::cos(e);
      ei[s] = std::sin(e);
    }
    std::vector<double> kernel(2 * static_cast<std::size_t>(n1));
    for (int32_t f = 0; f < n1; ++f) {
      long double sr = 0.0L;
      long double si = 0.0L;
      int32_t j = 0;
      for (int32_t s = 0; s < n1; ++s) {
        sr += hr[s] * er[j] - hi[s] * ei[j];
        si += hr[s] * ei[j] + hi[s] * er[j];
        j += f;
        if (j >= n1) {
          j -= n1;
        }
      }
      kernel[2 * f] = static_cast<double>(sr / n1);
      kernel[2 * f + 1] = static_cast<double>(si / n1);
    }
    tables_.push_back(std::move(kernel));
    refs.table = static_cast<int32_t>(tables_.size() - 1);
    perms_.push_back(std::move(perm));
    refs.perm = static_cast<int32_t>(perms_.size() - 1);
    node.child = build(n1);
    node.scratch = 2 * n1 + nodes_[node.child].scratch;
  } else {
    // The smallest prime factor first (fours for powers of two), so that the largest factor
    // is the leaf, where a Rader transform reads its inputs directly.
    int32_t r = smallestFactor(n);
    if (r == 2 && n % 4 == 0 && n > 4) {
      r = 4;
    }
    const int32_t M = n / r;
    node.kind = vec::kRadix;
    node.radix = r;
    if (r % 2 == 1) {
      refs.roots = rootsOf(r);
    }
    std::vector<double> tw(2 * static_cast<std::size_t>(r - 1) * M);
    for (int32_t k = 0; k < M; ++k) {
      for (int32_t j = 1; j < r; ++j) {
        const auto [c, s] = unitRoot(static_cast<int64_t>(j) * k, n, -1);
        const std::size_t at = 2 * (static_cast<std::size_t>(r - 1) * k + (j - 1));
        tw[at] = c;
        tw[at + 1] = s;
      }
    }
    tables_.push_back(std::move(tw));
    refs.table = static_cast<int32_t>(tables_.size() - 1);
    node.child = build(M);
    node.scratch = nodes_[node.child].scratch;
  }
  nodes_[id] = node;
  refs_[id] = refs;
  return id;
}

std::string VectorPlan::describe() const {
  return describe(0);
}

std::string VectorPlan::describe(int32_t id) const {
  const vec::Node& nd = nodes_[id];
  switch (nd.kind) {
  case vec::kDirect:
    return "D" + std::to_string(nd.n);
  case vec::kRadix:
    return "R" + std::to_string(nd.radix) + "(" + describe(nd.child) + ")";
  default:
    return "Rader" + std::to_string(nd.n) + "(" + describe(nd.child) + ")";
  }
}

} // namespace zelrt::fft
