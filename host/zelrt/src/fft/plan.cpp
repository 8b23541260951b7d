#include "plan.hpp"

#include <cmath>
#include <string>

namespace zelrt::fft {

const double vec::kZeroColumn[2 * vec::kMaxLength] = {};

namespace {

constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;

// exp(sign 2 pi i num / den), computed in long double and rounded once.
std::pair<double, double> unitRoot(int64_t num, int64_t den, int sign) {
  const long double angle = kTwoPi * static_cast<long double>(num % den) / den;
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

// The inverse of a modulo m (a and m coprime).
int64_t inverseMod(int64_t a, int64_t m) {
  for (int64_t x = 1; x < m; ++x) {
    if (a * x % m == 1) {
      return x;
    }
  }
  return m == 1 ? 0 : -1;
}

bool hasDirect(int32_t n) {
  return n == 1 || n == 2 || n == 4 || (n % 2 == 1 && n <= vec::kMaxDirect && isPrime(n));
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
  buildWhole(length);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Tables& t = refs_[i];
    auto ints = [&](int32_t k) { return k >= 0 ? ints_[k].data() : nullptr; };
    nodes_[i].roots = t.roots >= 0 ? doubles_[t.roots].data() : nullptr;
    nodes_[i].table = t.table >= 0 ? doubles_[t.table].data() : nullptr;
    nodes_[i].gather = ints(t.gather);
    nodes_[i].axes = ints(t.axes);
  }
  // Where the root's layout keeps input index t and output index k.
  std::vector<int32_t> inputAt(length);
  std::vector<int32_t> outputAt(length);
  for (int32_t pos = 0; pos < length; ++pos) {
    inputAt[layouts_[0].input[pos]] = pos;
    outputAt[layouts_[0].output[pos]] = pos;
  }
  plan_.length = length;
  plan_.scratch = nodes_[0].scratch;
  plan_.nodes = nodes_.data();
  plan_.inputAt = ints_[addInts(std::move(inputAt))].data();
  plan_.outputAt = ints_[addInts(std::move(outputAt))].data();
}

std::size_t VectorPlan::scratchDoubles(int32_t width) const {
  return (static_cast<std::size_t>(plan_.length) + plan_.scratch) * 2 * width;
}

int32_t VectorPlan::newNode() {
  nodes_.push_back(vec::Node{});
  refs_.push_back(Tables{});
  layouts_.emplace_back();
  nodes_.back().child = -1;
  return static_cast<int32_t>(nodes_.size() - 1);
}

int32_t VectorPlan::addInts(std::vector<int32_t> v) {
  ints_.push_back(std::move(v));
  return static_cast<int32_t>(ints_.size() - 1);
}

int32_t VectorPlan::addDoubles(std::vector<double> v) {
  doubles_.push_back(std::move(v));
  return static_cast<int32_t>(doubles_.size() - 1);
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
  const int32_t index = addDoubles(std::move(roots));
  rootTables_.emplace_back(r, index);
  return index;
}

int32_t VectorPlan::buildWhole(int32_t n) {
  const int32_t id = newNode();
  std::vector<int32_t> sizes;
  for (int32_t rest = n; rest > 1;) {
    const int32_t p = smallestFactor(rest);
    int32_t q = 1;
    while (rest % p == 0) {
      rest /= p;
      q *= p;
    }
    sizes.push_back(q);
  }
  if (sizes.empty()) {
    sizes.push_back(1);
  }
  std::vector<int32_t> axes;
  int32_t scratch = 0;
  for (int32_t q : sizes) {
    const int32_t axis = buildAxis(q);
    axes.push_back(axis);
    const vec::Node& a = nodes_[axis];
    // A Cooley-Tukey axis goes through a line of its own.
    scratch = std::max(scratch, a.scratch + (a.kind == vec::kRadix ? q : 0));
  }
  // Position (t_1, ..., t_d), last axis fastest: input index sum t_i N_i, output index
  // sum k_i N_i (N_i^-1 mod n_i), N_i = n / n_i, both mod n.
  Layout layout;
  layout.input.assign(n, 0);
  layout.output.assign(n, 0);
  int32_t stride = n;
  for (int32_t q : sizes) {
    stride /= q;
    const int64_t N = n / q;
    const int64_t crt = N * inverseMod(N % q, q) % n;
    for (int32_t pos = 0; pos < n; ++pos) {
      const int64_t digit = pos / stride % q;
      layout.input[pos] = static_cast<int32_t>((layout.input[pos] + digit * N) % n);
      layout.output[pos] = static_cast<int32_t>((layout.output[pos] + digit * crt) % n);
    }
  }
  vec::Node& node = nodes_[id];
  node.kind = vec::kPfa;
  node.n = n;
  node.radix = static_cast<int32_t>(axes.size());
  node.scratch = scratch;
  refs_[id].axes = addInts(std::move(axes));
  layouts_[id] = std::move(layout);
  return id;
}

int32_t VectorPlan::buildAxis(int32_t q) {
  if (hasDirect(q)) {
    const int32_t id = newNode();
    nodes_[id].kind = vec::kDirect;
    nodes_[id].n = q;
    nodes_[id].radix = q;
    if (q % 2 == 1 && q > 1) {
      refs_[id].roots = rootsOf(q);
    }
    return id;
  }
  return isPrime(q) ? buildRader(q) : buildRadix(q);
}

int32_t VectorPlan::buildRader(int32_t p) {
  // u(a) = x(g^a) convolved with h(s) = w^(g^s). With U the forward transform of u,
  // Q = DFT(U K) gives the convolution at index c when
  //   K(f) = 1/(p-1) sum_s h(s) exp(+2 pi i s f / (p-1)),
  // so the outputs go to g^c, the same permutation as the inputs. The first transform reads
  // u in the child's input map and leaves U in its output map; the second reads that map
  // and leaves Q in the first one's input map, so both ends use one table.
  const int32_t id = newNode();
  const int32_t n1 = p - 1;
  const int32_t child = buildWhole(n1);
  const Layout& layout = layouts_[child];
  const int32_t g = primitiveRoot(p);
  std::vector<int32_t> power(n1);
  int64_t v = 1;
  for (int32_t a = 0; a < n1; ++a) {
    power[a] = static_cast<int32_t>(v);
    v = v * g % p;
  }
  std::vector<long double> hr(n1), hi(n1), er(n1), ei(n1);
  for (int32_t s = 0; s < n1; ++s) {
    const long double a = kTwoPi * power[s] / p;
    hr[s] = std::cos(a);
    hi[s] = -std::sin(a);
    const long double e = kTwoPi * s / n1;
    er[s] = std::cos(e);
    ei[s] = std::sin(e);
  }
  std::vector<int32_t> gather(n1);
  std::vector<double> kernel(2 * static_cast<std::size_t>(n1));
  for (int32_t pos = 0; pos < n1; ++pos) {
    const int32_t f = layout.output[pos];
    gather[pos] = power[layout.input[pos]];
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
    kernel[2 * pos] = static_cast<double>(sr / n1);
    kernel[2 * pos + 1] = static_cast<double>(si / n1);
  }
  vec::Node& node = nodes_[id];
  node.kind = vec::kRader;
  node.n = p;
  node.radix = p;
  node.child = child;
  node.scratch = n1 + nodes_[child].scratch;
  Tables& t = refs_[id];
  t.table = addDoubles(std::move(kernel));
  t.gather = addInts(std::move(gather));
  return id;
}

int32_t VectorPlan::buildRadix(int32_t n) {
  // n is a power of a prime: radix p, or 4 for powers of two, down to a direct leaf (or a
  // Rader leaf for the powers of a prime above kMaxDirect).
  const int32_t id = newNode();
  int32_t r = smallestFactor(n);
  if (r == 2 && n % 4 == 0 && n > 4) {
    r = 4;
  }
  const int32_t M = n / r;
  std::vector<double> tw(2 * static_cast<std::size_t>(r - 1) * M);
  for (int32_t k = 0; k < M; ++k) {
    for (int32_t j = 1; j < r; ++j) {
      const auto [c, s] = unitRoot(static_cast<int64_t>(j) * k, n, -1);
      const std::size_t at = 2 * (static_cast<std::size_t>(r - 1) * k + (j - 1));
      tw[at] = c;
      tw[at + 1] = s;
    }
  }
  const int32_t child = buildAxis(M);
  vec::Node& node = nodes_[id];
  node.kind = vec::kRadix;
  node.n = n;
  node.radix = r;
  node.child = child;
  node.scratch = nodes_[child].scratch;
  Tables& t = refs_[id];
  if (r % 2 == 1) {
    t.roots = rootsOf(r);
  }
  t.table = addDoubles(std::move(tw));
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
  case vec::kRader:
    return "Rader" + std::to_string(nd.n) + "(" + describe(nd.child) + ")";
  default: {
    std::string s = "P(";
    for (int32_t i = 0; i < nd.radix; ++i) {
      s +=
          (i > 0 ? "," : "") + describe(nd.axes != nullptr ? nd.axes[i] : ints_[refs_[id].axes][i]);
    }
    return s + ")";
  }
  }
}

} // namespace zelrt::fft
