#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>

#include "libtavlo/errors.hpp"
#include "libtavlo/field_read.hpp"
#include "libtavlo/random.hpp"
#include "libtavlo/stats.hpp"
#include "libtavlo/writers.hpp"
#include "tests/support/test_files.hpp"
#include "tests/support/written_field.hpp"

namespace tavlo {
namespace {

// A grid of nx x ny windows at 16-pixel steps.
std::vector<double> centres(std::size_t n) {
  std::vector<double> c(n);
  for (std::size_t k = 0; k < n; ++k)
    c[k] = 16.5 + 16.0 * static_cast<double>(k);
  return c;
}

// A sequence of fields whose window w has mean (mu[w], mv[w]) and fluctuations of standard
// deviations su, sv with correlation rho; a fraction `invalid` of the vectors is NaN.
struct Sequence {
  std::size_t nx = 5, ny = 7;
  double su = 0.3, sv = 0.2, rho = 0.6, invalid = 0.1, offset = 0;
  uint64_t seed = 11;

  double meanU(std::size_t w) const { return offset + 1.0 + 0.1 * static_cast<double>(w); }
  double meanV(std::size_t w) const { return offset - 0.5 + 0.05 * static_cast<double>(w % 3); }

  std::vector<Field> make(std::size_t count) const {
    Random rng(seed);
    std::vector<Field> fields;
    for (std::size_t f = 0; f < count; ++f) {
      std::vector<double> u(nx * ny), v(nx * ny);
      for (std::size_t w = 0; w < nx * ny; ++w) {
        const double a = rng.normal(), b = rng.normal();
        u[w] = meanU(w) + su * a;
        v[w] = meanV(w) + sv * (rho * a + std::sqrt(1 - rho * rho) * b);
        if (rng.uniform() < invalid)
          (rng.uniform() < 0.5 ? u : v)[w] = NAN;
      }
      fields.emplace_back(centres(nx), centres(ny), std::move(u), std::move(v));
    }
    return fields;
  }
};

// Two passes over the stored fields: the textbook formulas the streaming updates must match.
struct TwoPass {
  std::vector<double> n, mu, mv, su, sv, uv;
  explicit TwoPass(const std::vector<Field>& fields) {
    const std::size_t w = fields[0].windows();
    for (auto* x : {&n, &mu, &mv, &su, &sv, &uv})
      x->assign(w, 0.0);
    for (const Field& f : fields)
      for (std::size_t k = 0; k < w; ++k)
        if (!std::isnan(f.iu()[k]) && !std::isnan(f.iv()[k])) {
          n[k] += 1;
          mu[k] += f.iu()[k];
          mv[k] += f.iv()[k];
        }
    for (std::size_t k = 0; k < w; ++k) {
      mu[k] /= n[k];
      mv[k] /= n[k];
    }
    for (const Field& f : fields)
      for (std::size_t k = 0; k < w; ++k)
        if (!std::isnan(f.iu()[k]) && !std::isnan(f.iv()[k])) {
          const double du = f.iu()[k] - mu[k], dv = f.iv()[k] - mv[k];
          su[k] += du * du;
          sv[k] += dv * dv;
          uv[k] += du * dv;
        }
    for (std::size_t k = 0; k < w; ++k) {
      su[k] = std::sqrt(su[k] / n[k]);
      sv[k] = std::sqrt(sv[k] / n[k]);
      uv[k] /= n[k];
    }
  }
};

const std::vector<double>& layer(const Field& f, const char* name) {
  const Layer* l = f.find(name);
  EXPECT_NE(l, nullptr) << name;
  static const std::vector<double> none;
  return l ? l->values : none;
}

void expectMatchesTwoPass(const Field& s, const TwoPass& ref, double tolerance) {
  ASSERT_EQ(s.layers().size(), 6u);
  EXPECT_EQ(layer(s, "n"), ref.n);
  const std::pair<const char*, const std::vector<double>*> checks[] = {
      {"u", &ref.mu}, {"v", &ref.mv}, {"u_std", &ref.su}, {"v_std", &ref.sv}, {"uv", &ref.uv}};
  for (auto [name, expected] : checks)
    for (std::size_t k = 0; k < expected->size(); ++k)
      EXPECT_NEAR(layer(s, name)[k], (*expected)[k], tolerance * (1 + std::fabs((*expected)[k])))
          << name << " at window " << k;
}

bool bitwiseEqual(const Field& a, const Field& b) {
  if (a.layers().size() != b.layers().size() || a.xi() != b.xi() || a.yi() != b.yi())
    return false;
  for (std::size_t l = 0; l < a.layers().size(); ++l) {
    const auto &x = a.layers()[l].values, &y = b.layers()[l].values;
    if (x.size() != y.size() ||
        (!x.empty() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) != 0))
      return false;
  }
  return true;
}

TEST(WindowStats, EveryWayOfCombiningMatchesTwoPasses) {
  const Sequence seq;
  const std::vector<Field> fields = seq.make(40);
  const TwoPass ref(fields);

  WindowStats streamed;
  for (const Field& f : fields)
    streamed.add(f);
  EXPECT_EQ(streamed.fields(), 40u);
  expectMatchesTwoPass(streamed.result(), ref, 1e-13);

  // Uneven parts merged left to right, as workers' partial results would be.
  const std::size_t bounds[] = {0, 1, 9, 10, 25, 39, 40};
  WindowStats merged;
  for (std::size_t p = 0; p + 1 < std::size(bounds); ++p) {
    WindowStats part;
    for (std::size_t k = bounds[p]; k < bounds[p + 1]; ++k)
      part.add(fields[k]);
    merged.merge(part);
  }
  EXPECT_EQ(merged.fields(), 40u);
  expectMatchesTwoPass(merged.result(), ref, 1e-13);

  SequenceStats tree(fields.size());
  std::vector<std::size_t> order(fields.size());
  std::iota(order.begin(), order.end(), 0);
  std::reverse(order.begin(), order.end());
  for (std::size_t k : order)
    tree.add(k, WindowStats(fields[k]));
  ASSERT_TRUE(tree.complete());
  expectMatchesTwoPass(tree.total().result(), ref, 1e-13);
}

// Large means and small fluctuations: sums of squares would lose every digit of the variance.
TEST(WindowStats, StableForSmallFluctuationsOnALargeMean) {
  Sequence seq;
  seq.offset = 1e8;
  seq.su = 1e-3;
  seq.sv = 2e-3;
  seq.invalid = 0;
  const std::vector<Field> fields = seq.make(200);
  const TwoPass ref(fields);
  WindowStats streamed;
  SequenceStats tree(fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    streamed.add(fields[k]);
    tree.add(k, WindowStats(fields[k]));
  }
  for (const Field& s : {streamed.result(), tree.total().result()})
    for (std::size_t k = 0; k < ref.n.size(); ++k) {
      EXPECT_NEAR(layer(s, "u_std")[k], ref.su[k], 1e-4 * ref.su[k]);
      EXPECT_NEAR(layer(s, "v_std")[k], ref.sv[k], 1e-4 * ref.sv[k]);
      EXPECT_NEAR(layer(s, "uv")[k], ref.uv[k], 1e-3 * ref.su[k] * ref.sv[k]);
    }
}

// Against the distribution the fields were drawn from: every estimate within its sampling error.
TEST(WindowStats, KnownMeanAndFluctuationsWithinTheirSamplingError) {
  Sequence seq;
  seq.nx = 10;
  seq.ny = 20;
  seq.invalid = 0.05;
  const std::vector<Field> fields = seq.make(400);
  SequenceStats tree(fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k)
    tree.add(k, WindowStats(fields[k]));
  const Field s = tree.total().result();
  // Standardised errors: mean over the windows near 0, root mean square near 1, none extreme.
  std::vector<double> zu, zv, zsu, zsv, zuv;
  for (std::size_t w = 0; w < s.windows(); ++w) {
    const double n = layer(s, "n")[w];
    EXPECT_GT(n, 300);
    const double rho = seq.rho;
    zu.push_back((layer(s, "u")[w] - seq.meanU(w)) / (seq.su / std::sqrt(n)));
    zv.push_back((layer(s, "v")[w] - seq.meanV(w)) / (seq.sv / std::sqrt(n)));
    // The standard deviation of a normal sample's estimate is about sigma / sqrt(2n).
    zsu.push_back((layer(s, "u_std")[w] - seq.su) / (seq.su / std::sqrt(2 * n)));
    zsv.push_back((layer(s, "v_std")[w] - seq.sv) / (seq.sv / std::sqrt(2 * n)));
    // And that of the covariance sigma_u sigma_v sqrt((1 + rho^2) / n).
    zuv.push_back((layer(s, "uv")[w] - rho * seq.su * seq.sv) /
                  (seq.su * seq.sv * std::sqrt((1 + rho * rho) / n)));
  }
  for (const auto* z : {&zu, &zv, &zsu, &zsv, &zuv}) {
    const double m = std::accumulate(z->begin(), z->end(), 0.0) / z->size();
    const double rms = std::sqrt(std::inner_product(z->begin(), z->end(), z->begin(), 0.0) /
                                 static_cast<double>(z->size()));
    const double worst = std::max(std::fabs(*std::min_element(z->begin(), z->end())),
                                  std::fabs(*std::max_element(z->begin(), z->end())));
    EXPECT_LT(std::fabs(m), 0.3);
    EXPECT_GT(rms, 0.8);
    EXPECT_LT(rms, 1.2);
    EXPECT_LT(worst, 4.5);
  }
}

TEST(WindowStats, EdgeCases) {
  // Window 0 never valid, window 1 valid once, window 2 always.
  Field a({1}, {1, 2, 3}, {NAN, 2, 1}, {0, 3, 1});
  Field b({1}, {1, 2, 3}, {NAN, NAN, 3}, {NAN, 5, 2});
  WindowStats s(a);
  s.add(b);
  Field r = s.result();
  EXPECT_EQ(layer(r, "n"), (std::vector<double>{0, 1, 2}));
  EXPECT_TRUE(std::isnan(r.u(0, 0)) && std::isnan(layer(r, "u_std")[0]) &&
              std::isnan(layer(r, "uv")[0]));
  EXPECT_EQ(r.u(0, 1), 2);
  EXPECT_EQ(layer(r, "u_std")[1], 0);
  EXPECT_EQ(r.u(0, 2), 2);
  EXPECT_EQ(layer(r, "u_std")[2], 1);
  EXPECT_EQ(layer(r, "v_std")[2], 0.5);
  EXPECT_EQ(layer(r, "uv")[2], 0.5);

  // An empty accumulator is the identity of merge, on either side, to the bit.
  WindowStats left = s, right;
  left.merge(WindowStats());
  right.merge(s);
  EXPECT_TRUE(bitwiseEqual(left.result(), r));
  EXPECT_TRUE(bitwiseEqual(right.result(), r));

  EXPECT_THROW(WindowStats().result(), ProgramError);
  Field other({1}, {1, 2}, {1, 1}, {1, 1});
  EXPECT_THROW(s.add(other), ProgramError);
  EXPECT_THROW(s.merge(WindowStats(other)), ProgramError);
  Field moved({1}, {1, 2, 4}, {1, 1, 1}, {1, 1, 1});
  EXPECT_THROW(s.add(moved), ProgramError);
}

TEST(SequenceStats, TheSameBitsForAnyArrivalOrder) {
  Sequence seq;
  const std::vector<Field> fields = seq.make(37);
  std::vector<std::size_t> order(fields.size());
  std::iota(order.begin(), order.end(), 0);
  std::optional<Field> first;
  Random rng(5);
  for (int trial = 0; trial < 6; ++trial) {
    SequenceStats tree(fields.size());
    std::size_t mostHeld = 0;
    for (std::size_t k : order) {
      // Pair 7 failed: it adds no field.
      tree.add(k, k == 7 ? WindowStats() : WindowStats(fields[k]));
      mostHeld = std::max(mostHeld, tree.held());
    }
    ASSERT_TRUE(tree.complete());
    EXPECT_EQ(tree.total().fields(), 36u);
    EXPECT_EQ(tree.held(), 0u);
    if (trial == 0)
      EXPECT_LE(mostHeld, 6u); // in order: one partial result per level of the tree at most
    Field result = tree.total().result();
    if (!first)
      first = result;
    else
      EXPECT_TRUE(bitwiseEqual(result, *first)) << "trial " << trial;
    // Next: reversed, then shuffled.
    if (trial == 0)
      std::reverse(order.begin(), order.end());
    else
      for (std::size_t k = order.size(); k > 1; --k)
        std::swap(order[k - 1], order[rng.next() % k]);
  }
}

TEST(SequenceStats, MisuseIsRefused) {
  Field f({1}, {1}, {1}, {2});
  SequenceStats one(1);
  EXPECT_FALSE(one.complete());
  EXPECT_THROW(one.total(), std::logic_error);
  one.add(0, WindowStats(f));
  EXPECT_TRUE(one.complete());
  EXPECT_EQ(one.total().result().u(0, 0), 1);
  EXPECT_THROW(one.add(0, WindowStats(f)), std::logic_error);
  SequenceStats two(2);
  EXPECT_THROW(two.add(2, WindowStats(f)), std::logic_error);
  two.add(1, WindowStats(f));
  EXPECT_THROW(two.add(0, WindowStats(Field({1}, {1, 2}, {1, 1}, {1, 1}))), ProgramError);
}

// A further layer (a strain, say) gets its mean, standard deviation and samples over the fields
// in which it has a value, whatever order the fields are combined in.
TEST(WindowStats, FurtherLayersGetTheirOwnMomentsOverTheirOwnSamples) {
  const std::size_t nx = 2, ny = 2, fields = 9;
  std::vector<Field> seq;
  std::vector<std::vector<double>> strain(nx * ny);
  for (std::size_t t = 0; t < fields; ++t) {
    Field f({1, 2}, {1, 2}, std::vector<double>(4, 0.5 * t), std::vector<double>(4, 1.0));
    std::vector<double> e(4);
    for (std::size_t k = 0; k < e.size(); ++k) {
      // Window 0 has a value in every third field only; window 3 never.
      e[k] = (k == 0 && t % 3 != 0) || k == 3 ? NAN : 1e-3 * (1 + t * t) + 1e-4 * k;
      if (!std::isnan(e[k]))
        strain[k].push_back(e[k]);
    }
    f.addLayer({"exx", "exx", "", e});
    seq.push_back(std::move(f));
  }
  WindowStats one;
  for (const Field& f : seq)
    one.add(f);
  const Field r = one.result();
  for (std::size_t k = 0; k < nx * ny; ++k) {
    SCOPED_TRACE(k);
    const std::vector<double>& x = strain[k];
    EXPECT_EQ(layer(r, "exx_n")[k], static_cast<double>(x.size()));
    if (x.empty()) {
      EXPECT_TRUE(std::isnan(layer(r, "exx")[k]) && std::isnan(layer(r, "exx_std")[k]));
      continue;
    }
    double mean = 0, m2 = 0;
    for (double v : x)
      mean += v / static_cast<double>(x.size());
    for (double v : x)
      m2 += (v - mean) * (v - mean);
    EXPECT_NEAR(layer(r, "exx")[k], mean, 1e-15);
    EXPECT_NEAR(layer(r, "exx_std")[k], std::sqrt(m2 / static_cast<double>(x.size())), 1e-15);
  }
  EXPECT_EQ(layer(r, "n"), std::vector<double>(4, fields)); // u and v count on their own
  // Any arrival order gives the same bits.
  SequenceStats tree(fields);
  for (std::size_t t : {4, 0, 8, 2, 6, 1, 3, 7, 5})
    tree.add(t, WindowStats(seq[t]));
  SequenceStats inOrder(fields);
  for (std::size_t t = 0; t < fields; ++t)
    inOrder.add(t, WindowStats(seq[t]));
  EXPECT_TRUE(bitwiseEqual(tree.total().result(), inOrder.total().result()));
  // A field with other further layers does not belong to the sequence.
  Field other = seq[0];
  other.addLayer({"eyy", "eyy", "", std::vector<double>(4, 0)});
  EXPECT_THROW(one.add(other), ProgramError);
  EXPECT_THROW(one.add(Field({1, 2}, {1, 2}, std::vector<double>(4, 0), std::vector<double>(4, 0))),
               ProgramError);
}

TEST(PackField, RoundTripsEveryBitAndRefusesBadBytes) {
  Field f({1.5, 2.5}, {3, 4, 5}, {0.1, NAN, -0.0, 1e-300, 7, 1.0 / 3}, {1, 2, 3, 4, 5, INFINITY});
  f.addLayer({"exx", "exx", "", {NAN, 1e-9, -2, 0, 3, 4}}); // further layers travel too
  f.addLayer({"vorticity", "vorticity", "", {1, 2, 3, 4, 5, NAN}});
  std::string bytes = packField(f);
  Field back = unpackField(bytes);
  EXPECT_TRUE(bitwiseEqual(back, f));
  EXPECT_EQ(back.layers()[3].name, "vorticity");
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, bytes.size() - 1})
    EXPECT_THROW(unpackField(std::span(bytes.data(), cut)), ProgramError) << cut;
  std::string huge = bytes;
  const uint64_t dims[2] = {uint64_t{1} << 62, 4};
  std::memcpy(huge.data(), dims, sizeof dims);
  EXPECT_THROW(unpackField(huge), ProgramError);
  EXPECT_TRUE(bitwiseEqual(unpackField(packField(Field())), Field()));
}

// A written field read back, for the statistics of the pairs a resumed batch skips.
TEST(ReadFieldOutput, EveryReadableFormatGivesTheFieldBack) {
  testing::ScratchDir dir;
  Field f({24.5, 40.5}, {24.5, 40.5, 56.5}, {0.1, -1.25, NAN, 2.0 / 3.0, 1e-7, 3},
          {0.2, 0.75, NAN, -1.0 / 3.0, 5e20, 1e-300});
  f.addLayer({"q", "quality", "", {1, 2, 3, 4, 5, 6}});
  const Results r = testing::writtenResults(f);
  RunInfo info;
  const std::pair<Format, std::string> files[] = {{Format::Npy, renderNpy(r)},
                                                  {Format::Csv, renderCsv(r, info)},
                                                  {Format::Json, renderJson(r, info)}};
  const Field expected(f.xi(), f.yi(), {f.iu().begin(), f.iu().end()},
                       {f.iv().begin(), f.iv().end()});
  for (const auto& [format, bytes] : files) {
    SCOPED_TRACE(formatInfo(format).name);
    const auto path = dir / (std::string("f") + extensionOf(format));
    testing::writeFile(path, bytes);
    EXPECT_TRUE(bitwiseEqual(readFieldOutput(path, format), expected));
    // Cut short (a table in the middle of its last row), the file is not a field.
    testing::writeFile(
        path, bytes.substr(0, format == Format::Csv ? bytes.rfind(',') : bytes.size() / 2));
    EXPECT_THROW(readFieldOutput(path, format), IoError);
  }
  // With the run's layers named, the derived fields come back by name, or by place in a .npy.
  Field derived = f;
  derived.addLayer({"exx", "exx", "", {1e-3, NAN, -2e-4, 1.0 / 7, 0, 5}});
  const Results dr = testing::writtenResults(derived);
  std::vector<std::string> layers;
  for (const ResultLayer& l : dr.layers)
    layers.push_back(l.name);
  Field expectedDerived = expected;
  expectedDerived.addLayer(*derived.find("exx"));
  const std::pair<Format, std::string> derivedFiles[] = {{Format::Npy, renderNpy(dr)},
                                                         {Format::Csv, renderCsv(dr, info)},
                                                         {Format::Json, renderJson(dr, info)}};
  for (const auto& [format, bytes] : derivedFiles) {
    SCOPED_TRACE(std::string("derived ") + formatInfo(format).name);
    const auto path = dir / (std::string("d") + extensionOf(format));
    testing::writeFile(path, bytes);
    EXPECT_TRUE(bitwiseEqual(readFieldOutput(path, format, layers), expectedDerived));
    // A file without the layers of this run is not one of its outputs.
    std::vector<std::string> more = layers;
    more.push_back("eyy");
    EXPECT_THROW(readFieldOutput(path, format, more), IoError);
  }
  testing::writeFile(dir / "g.csv", "# a comment\nx,y,w\n1,1,1\n");
  EXPECT_THROW(readFieldOutput(dir / "g.csv", Format::Csv), IoError);
  EXPECT_THROW(readFieldOutput(dir / "f.vtk", Format::Vtk), UsageError);
}

} // namespace
} // namespace tavlo
