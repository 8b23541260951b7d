/*
 * Keeps running statistics of u, v and further layers for each window, joins those of a whole
 * sequence, and turns fields into bytes and back. WindowStats holds counts, means and sums of
 * squared deviations, which add() extends by one field and merge() by another set; result()
 * divides only at the end. SequenceStats takes one set per pair in any order and merges them along
 * a fixed binary tree, so the rounding of the total does not depend on which pair finishes first.
 * NaN marks a missing value and is left out of the counts.
 */
#include "libtavlo/stats.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "libtavlo/errors.hpp"

namespace tavlo {
namespace {

std::string gridText(std::size_t nx, std::size_t ny) {
  return std::to_string(nx) + " x " + std::to_string(ny) + " windows";
}

} // namespace

WindowStats::WindowStats(const Field& field) {
  add(field);
}

// Adopts the field's grid and zeroes the sums. Layers 0 and 1 are u and v; each further layer gets
// a count of its own, because it may lack a value where u and v have one.
void WindowStats::takeGrid(const Field& field) {
  xi_ = field.xi();
  yi_ = field.yi();
  const std::size_t w = field.windows();
  for (auto* v : {&n_, &meanU_, &meanV_, &m2u_, &m2v_, &cuv_})
    v->assign(w, 0.0);
  scalars_.clear();
  for (std::size_t l = 2; l < field.layers().size(); ++l)
    scalars_.push_back({field.layers()[l].name, std::vector<double>(w, 0.0),
                        std::vector<double>(w, 0.0), std::vector<double>(w, 0.0)});
}

void WindowStats::requireSameLayers(const std::vector<std::string>& names) const {
  // The order of the names matters too, since add() and merge() match layers by index.
  bool same = names.size() == scalars_.size();
  for (std::size_t l = 0; same && l < names.size(); ++l)
    same = names[l] == scalars_[l].name;
  if (same)
    return;
  auto list = [](auto&& items) {
    std::string out;
    for (const auto& n : items)
      out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? std::string("none") : out;
  };
  std::vector<std::string> mine;
  for (const Scalar& sc : scalars_)
    mine.push_back(sc.name);
  throw ProgramError("the fields of the sequence have different layers besides u and v: " +
                     list(mine) + " and " + list(names));
}

void WindowStats::requireSameGrid(const std::vector<double>& xi,
                                  const std::vector<double>& yi) const {
  // The centres are compared exactly, without a tolerance. Sums are matched by window index, so
  // equal sizes alone would let different places be mixed.
  if (xi != xi_ || yi != yi_)
    throw ProgramError(
        "the fields of the sequence are on different grids: " + gridText(xi_.size(), yi_.size()) +
        " and " + gridText(xi.size(), yi.size()) +
        (xi.size() == xi_.size() && yi.size() == yi_.size() ? " at other window centres" : ""));
}

void WindowStats::add(const Field& field) {
  // The first field sets the grid and the layers. For a later one both tests come before any sum
  // changes, so a field that does not fit leaves the statistics as they were.
  if (fields_ == 0)
    takeGrid(field);
  else
    requireSameGrid(field.xi(), field.yi());
  std::vector<std::string> names;
  for (std::size_t l = 2; l < field.layers().size(); ++l)
    names.push_back(field.layers()[l].name);
  requireSameLayers(names);
  for (std::size_t l = 0; l < scalars_.size(); ++l) {
    Scalar& sc = scalars_[l];
    const std::vector<double>& values = field.layers()[l + 2].values;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const double x = values[k];
      if (std::isnan(x))
        continue;
      const double n = sc.n[k] + 1;
      // Welford's update: the deviation from the old mean times that from the new one builds the
      // sum of squares without keeping the samples. For 2 and then 4 the mean goes 2, 3 and m2
      // goes 0, 2 * (4 - 3) = 2, a variance of 2 / 2 = 1.
      const double d = x - sc.mean[k];
      sc.mean[k] += d / n;
      sc.m2[k] += d * (x - sc.mean[k]);
      sc.n[k] = n;
    }
  }
  const auto iu = field.iu(), iv = field.iv();
  for (std::size_t k = 0; k < iu.size(); ++k) {
    const double u = iu[k], v = iv[k];
    // u and v share one count, and their covariance needs both, so a window that lacks either is
    // skipped for both.
    if (std::isnan(u) || std::isnan(v))
      continue;
    const double n = n_[k] + 1;
    const double du = u - meanU_[k], dv = v - meanV_[k];
    meanU_[k] += du / n;
    meanV_[k] += dv / n;
    m2u_[k] += du * (u - meanU_[k]);
    m2v_[k] += dv * (v - meanV_[k]);
    // One factor uses the old mean of u and the other the new mean of v, so meanV_ must be updated
    // before this. Samples (2, 1) and (4, 5) give 2 * (5 - 3) = 4, a covariance of 4 / 2 = 2.
    cuv_[k] += du * (v - meanV_[k]);
    n_[k] = n;
  }
  ++fields_;
}

// Gives what adding the other set's fields one by one would give, up to rounding.
void WindowStats::merge(const WindowStats& later) {
  if (later.fields_ == 0)
    return;
  if (fields_ == 0) {
    *this = later;
    return;
  }
  requireSameGrid(later.xi_, later.yi_);
  std::vector<std::string> names;
  for (const Scalar& sc : later.scalars_)
    names.push_back(sc.name);
  requireSameLayers(names);
  for (std::size_t l = 0; l < scalars_.size(); ++l) {
    Scalar& a = scalars_[l];
    const Scalar& b = later.scalars_[l];
    for (std::size_t k = 0; k < a.n.size(); ++k) {
      const double na = a.n[k], nb = b.n[k];
      // This also keeps n above zero further down, where 0 / 0 would turn the mean into NaN.
      if (nb == 0)
        continue;
      if (na == 0) {
        a.n[k] = nb;
        a.mean[k] = b.mean[k];
        a.m2[k] = b.m2[k];
        continue;
      }
      // The last term of m2 accounts for the distance between the two means. Joining {2, 4} (mean
      // 3, m2 2) with {6} (mean 6, m2 0) has d = 3 and f = 1/3, which gives mean 4 and m2 = 2 + 0
      // + 9 * 2 / 3 = 8.
      const double n = na + nb, d = b.mean[k] - a.mean[k], f = nb / n;
      a.mean[k] += d * f;
      a.m2[k] += b.m2[k] + d * d * na * f;
      a.n[k] = n;
    }
  }
  for (std::size_t k = 0; k < n_.size(); ++k) {
    const double na = n_[k], nb = later.n_[k];
    if (nb == 0)
      continue;
    if (na == 0) {
      n_[k] = nb;
      meanU_[k] = later.meanU_[k];
      meanV_[k] = later.meanV_[k];
      m2u_[k] = later.m2u_[k];
      m2v_[k] = later.m2v_[k];
      cuv_[k] = later.cuv_[k];
      continue;
    }
    const double n = na + nb;
    const double du = later.meanU_[k] - meanU_[k], dv = later.meanV_[k] - meanV_[k];
    // g is na * nb / n, the weight of the same correction for both variances and the covariance.
    const double f = nb / n, g = na * f;
    meanU_[k] += du * f;
    meanV_[k] += dv * f;
    m2u_[k] += later.m2u_[k] + du * du * g;
    m2v_[k] += later.m2v_[k] + dv * dv * g;
    cuv_[k] += later.cuv_[k] + du * dv * g;
    n_[k] = n;
  }
  fields_ += later.fields_;
}

Field WindowStats::result() const {
  if (fields_ == 0)
    throw ProgramError("no field to take statistics over");
  const std::size_t w = n_.size();
  std::vector<double> mu(w, NAN), mv(w, NAN), su(w, NAN), sv(w, NAN), uv(w, NAN);
  for (std::size_t k = 0; k < w; ++k) {
    // A window without a valid sample stays NaN and shows 0 in layer n. The division is by n and
    // not n - 1, so a single sample gives a deviation of 0.
    const double n = n_[k];
    if (n == 0)
      continue;
    mu[k] = meanU_[k];
    mv[k] = meanV_[k];
    su[k] = std::sqrt(m2u_[k] / n);
    sv[k] = std::sqrt(m2v_[k] / n);
    uv[k] = cuv_[k] / n;
  }
  Field f(xi_, yi_, std::move(mu), std::move(mv));
  f.addLayer(
      {"u_std", "u_std", "standard deviation of u over the valid samples (px)", std::move(su)});
  f.addLayer(
      {"v_std", "v_std", "standard deviation of v over the valid samples (px)", std::move(sv)});
  f.addLayer({"uv", "uv", "Reynolds stress: the mean of u'v' over the valid samples (px^2)",
              std::move(uv)});
  f.addLayer({"n", "n", "valid samples", n_});
  for (const Scalar& sc : scalars_) {
    std::vector<double> mean(w, NAN), sd(w, NAN);
    // These layers divide by their own count, which can differ from n.
    for (std::size_t k = 0; k < w; ++k)
      if (sc.n[k] > 0) {
        mean[k] = sc.mean[k];
        sd[k] = std::sqrt(sc.m2[k] / sc.n[k]);
      }
    f.addLayer({sc.name, sc.name, "mean of " + sc.name + " over the samples with a value",
                std::move(mean)});
    f.addLayer(
        {sc.name + "_std", sc.name + "_std", "standard deviation of " + sc.name, std::move(sd)});
    f.addLayer({sc.name + "_n", sc.name + "_n", "samples of " + sc.name + " with a value", sc.n});
  }
  return f;
}

SequenceStats::SequenceStats(std::size_t pairs) : pairs_(pairs), seen_(pairs, false) {}

void SequenceStats::add(std::size_t pair, WindowStats stats) {
  // Each pair has to be added once, even with empty statistics, or the total is never completed; a
  // second time would count its samples twice.
  if (pair >= pairs_ || seen_[pair])
    throw std::logic_error("pair " + std::to_string(pair) + " added twice or out of range");
  seen_[pair] = true;
  ++received_;
  // Node (level, index) covers the pairs [index * 2^level, (index + 1) * 2^level); a node goes
  // up once its sibling is there, or at once when the sibling covers no pair at all.
  int level = 0;
  std::size_t index = pair;
  WindowStats node = std::move(stats);
  for (;;) {
    const std::size_t span = std::size_t{1} << level;
    // Node 0 is the root once it spans all the pairs: for 5 pairs that is level 3, with a span of
    // 8.
    if (index == 0 && span >= pairs_) {
      total_ = std::move(node);
      return;
    }
    // index ^ 1 is the other child of the same parent. With 5 pairs, the siblings of pair 4 on
    // levels 0 and 1 would start at pairs 5 and 6, past the end, so it climbs to node 1 of level
    // 2. There it meets or waits for node 0, which covers pairs 0 to 3.
    const std::size_t sibling = index ^ 1;
    if (sibling * span < pairs_) {
      auto it = pending_.find({level, sibling});
      if (it == pending_.end()) {
        pending_.emplace(std::make_pair(level, index), std::move(node));
        return;
      }
      // The lower index is the left operand whichever node came last. Swapping the operands could
      // round differently, and the total would then depend on the order of arrival.
      if (sibling < index) {
        WindowStats left = std::move(it->second);
        pending_.erase(it);
        left.merge(node);
        node = std::move(left);
      } else {
        node.merge(it->second);
        pending_.erase(it);
      }
    }
    index >>= 1;
    ++level;
  }
}

const WindowStats& SequenceStats::total() const {
  if (!total_)
    throw std::logic_error("the statistics are not complete: " + std::to_string(received_) +
                           " of " + std::to_string(pairs_) + " pairs");
  return *total_;
}

// Layout: nx and ny (uint64), then xi, yi, u and v (float64), then the number of further
// layers (uint64) and each as its name's length (uint64), its name and its values, all in the
// machine's byte order: the bytes only travel between a worker and its parent.
std::string packField(const Field& field) {
  // A 3 x 2 grid without further layers takes 16 bytes of sizes, (3 + 2 + 6 + 6) * 8 = 136 of
  // values and 8 for the layer count, 160 in all. The layers must include u and v, or the
  // subtraction of 2 below wraps round.
  const uint64_t dims[2] = {field.nx(), field.ny()};
  std::string out(reinterpret_cast<const char*>(dims), sizeof dims);
  auto append = [&](std::span<const double> v) {
    if (!v.empty())
      out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
  };
  auto count = [&](uint64_t n) { out.append(reinterpret_cast<const char*>(&n), sizeof n); };
  append(field.xi());
  append(field.yi());
  append(field.iu());
  append(field.iv());
  count(field.layers().size() - 2);
  for (std::size_t l = 2; l < field.layers().size(); ++l) {
    const Layer& layer = field.layers()[l];
    count(layer.name.size());
    out += layer.name;
    append(layer.values);
  }
  return out;
}

Field unpackField(std::span<const char> bytes) {
  auto bad = [&] {
    return ProgramError("a worker sent a field of " + std::to_string(bytes.size()) +
                        " bytes that does not hold its grid and layers");
  };
  std::size_t offset = 0;
  auto left = [&] { return bytes.size() - offset; };
  auto number = [&] {
    uint64_t n = 0;
    if (left() < sizeof n)
      throw bad();
    // Copied because the bytes need not be aligned for a uint64_t.
    std::memcpy(&n, bytes.data() + offset, sizeof n);
    offset += sizeof n;
    return n;
  };
  auto take = [&](uint64_t count) {
    // Dividing what is left avoids the overflow that count * 8 could have. The test precedes the
    // allocation, so a wrong count cannot ask for more memory than the message holds.
    if (count > left() / sizeof(double))
      throw bad();
    std::vector<double> v(count);
    if (count)
      std::memcpy(v.data(), bytes.data() + offset, count * sizeof(double));
    offset += count * sizeof(double);
    return v;
  };
  const uint64_t nx = number(), ny = number();
  // Bounds nx * ny by the message size, so the products below cannot wrap round; testing nx first
  // avoids a division by zero.
  if (nx && ny > bytes.size() / nx)
    throw bad();
  std::vector<double> xi = take(nx), yi = take(ny);
  std::vector<double> iu = take(nx * ny), iv = take(nx * ny);
  Field f(std::move(xi), std::move(yi), std::move(iu), std::move(iv));
  // A layer count that is too high ends in an error as soon as the bytes run out.
  for (uint64_t layers = number(); layers > 0; --layers) {
    const uint64_t length = number();
    if (length > left())
      throw bad();
    std::string name(bytes.data() + offset, length);
    offset += length;
    try {
      // Descriptions are not among the packed bytes, so the rebuilt layers have empty ones.
      f.addLayer({name, name, {}, take(nx * ny)});
    } catch (const std::invalid_argument&) {
      throw bad(); // an empty or repeated name
    }
  }
  // Left-over bytes mean that the message does not follow the layout, even if all that was read
  // made sense.
  if (left() != 0)
    throw bad();
  return f;
}

} // namespace tavlo
