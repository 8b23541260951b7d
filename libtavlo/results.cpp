/*
 * Turns a displacement field measured in pixels into the layers the outputs show. Figures are
 * measured on the images first, then the tests give statuses and replacement fills outliers; only
 * then are the vectors converted to the user's grid, so testing and replacing work in the
 * analysis's own axes. The analysis is column-major and Results is row-major, so values change
 * order on the way. The computeResults overloads narrow from images to views to measured figures.
 * A second path leads from Results to a field for statistics and from such statistics back to
 * Results.
 */
#include "libtavlo/results.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "libtavlo/option_error.hpp"
#include "libtavlo/validation/quality.hpp"

namespace tavlo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The layers deriveFields makes, whose value may be missing at a window that has a vector.
constexpr std::string_view kDerivedLayerNames[] = {
    "vorticity", "divergence", "exx", "eyy", "exy", "Exx", "Eyy", "Exy", "magnitude"};

// The negated comparison also refuses NaN, which fails any ordering test. 32.0 passes as 32, while
// 32.5 and 0 throw; the cap of 1e6 keeps the cast to int in range.
int wholeExtent(double v, const char* what) {
  if (!(v >= 1) || v != std::floor(v) || v > 1e6)
    throw std::invalid_argument(std::string("the window ") + what +
                                " is not a whole number of pixels");
  return static_cast<int>(v);
}

// The outputs' limits on u (along x) and v (along y) as limits on the analysis's displacement
// along rows and along columns, in pixels.
Limits analysisLimits(const Limits& user, const Units& units, YAxis yAxis) {
  // The scale is output units per pixel, so dividing by it gives pixels. The analysis's u runs
  // down the rows, so its limits come from the user's v, and its v limits from the user's u.
  const double s = units.vectorScale();
  Limits l{};
  l.vmin = user.umin / s;
  l.vmax = user.umax / s;
  if (yAxis == YAxis::Up) {
    // An upward axis negates the displacement along rows, which also swaps the bounds: with a
    // scale of 2, v from -4 to 10 becomes -5 to 2.
    l.umin = -user.vmax / s;
    l.umax = -user.vmin / s;
  } else {
    l.umin = user.vmin / s;
    l.umax = user.vmax / s;
  }
  return l;
}

// Column-major (the analysis's order) to row-major (the outputs').
template <class T>
std::vector<T> rowMajor(std::span<const T> in, std::size_t rows, std::size_t cols) {
  // The result takes the size of the input, which must hold rows * cols values. In a grid of 2
  // rows and 3 columns, row 0 and column 1 is read from in[2] and written to out[1].
  std::vector<T> out(in.size());
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      out[r * cols + c] = in[r + c * rows];
  return out;
}

} // namespace

ValidationOptions analysisTests(const ResultOptions& o) {
  // A copy is changed, so the options keep the user's limits. Passing the result through here
  // again would divide by the scale twice.
  ValidationOptions tests = o.validation;
  if (tests.limits)
    tests.limits = analysisLimits(*tests.limits, o.units, o.yAxis);
  return tests;
}

void checkResultOptions(const ResultOptions& o) {
  checkOptions(o.validation);
  // Replacement settings are checked only when replacement is on, so unused values cannot stop a
  // run.
  if (o.replace)
    checkOptions(o.replacement);
  checkMaskFraction(o.maskFraction);
}

const ResultLayer* Results::find(std::string_view name) const {
  // The first layer of that name wins. The pointer leads into layers, so adding a layer afterwards
  // may leave it dangling.
  for (const ResultLayer& l : layers)
    if (l.name == name)
      return &l;
  return nullptr;
}

namespace {

WindowGrid windowGrid(const Field& field, const Parameters& p) {
  return {field.xi(), field.yi(), wholeExtent(p.nx_pixel, "height"),
          wholeExtent(p.ny_pixel, "width")};
}

void addRealLayer(Results& out, std::string name, std::string unit, std::vector<double> values) {
  out.layers.push_back({std::move(name), std::move(unit), LayerKind::Real, std::move(values)});
}

// x, y, u, v from out.user, then the status from out.status: the layers every result starts with.
void addGridLayers(Results& out, const std::string& pos, const std::string& vec) {
  const UserField& user = out.user;
  addRealLayer(out, "x", pos, user.x);
  addRealLayer(out, "y", pos, user.y);
  addRealLayer(out, "u", vec, user.u);
  addRealLayer(out, "v", vec, user.v);
  // out.status must be filled before this point, as out.user must be for the layers above. Codes
  // are stored as doubles so that the status fits the same list as the real layers.
  std::vector<double> codes(out.status.size());
  for (std::size_t k = 0; k < codes.size(); ++k)
    codes[k] = statusCode(out.status[k]);
  out.layers.push_back({"status", "", LayerKind::Status, std::move(codes)});
}

} // namespace

QualityFigures qualityFigures(const Field& field, const ImageView& view1, const ImageView& view2,
                              const Parameters& p, const ResultOptions& o,
                              const ImagePlace& place) {
  // The windows' centres in the images handed over.
  std::vector<double> rows = field.xi(), cols = field.yi();
  // Centres count from the images as read, but the pixels may be a crop: with a row offset of 100,
  // a centre at 115.5 lies at 15.5 here. Displacements are differences and need no shift.
  for (double& r : rows)
    r -= place.rowOffset;
  for (double& c : cols)
    c -= place.colOffset;
  const WindowGrid grid{rows, cols, wholeExtent(p.nx_pixel, "height"),
                        wholeExtent(p.ny_pixel, "width")};
  const FieldView measured{grid, field.iu(), field.iv()};
  QualityFigures q;
  // The correlation coefficient is cheap (about 1% of the analysis) and always reported; the
  // peak ratio costs several times more and is computed only for its test.
  q.corr = correlationField(measured, view1, view2, o.threads);
  // Without the test peakRatio stays empty, which computeResults later takes as the sign to leave
  // out the peak_ratio layer.
  if (o.validation.needsPeakRatio())
    q.peakRatio = peakRatioField(grid, view1, view2, analysisSearchMargin(grid.nrow), o.threads);
  return q;
}

QualityFigures qualityFigures(const Field& field, const Image& im1, const Image& im2,
                              const Parameters& p, const ResultOptions& o,
                              const ImagePlace& place) {
  // The copies are named locals because the views read their pixels, so they must live until the
  // call below returns.
  const std::vector<double> pixels1 = columnMajor(im1), pixels2 = columnMajor(im2);
  return qualityFigures(field, ImageView{pixels1, im1.rows, im1.cols},
                        ImageView{pixels2, im2.rows, im2.cols}, p, o, place);
}

Results computeResults(const Field& field, const ImageView& im1, const ImageView& im2,
                       const Parameters& p, const ResultOptions& o, const PixelMask* mask,
                       const ImagePlace& place) {
  checkResultOptions(o);
  // An upward y counts from the full height: for a crop of 200 rows out of 1000, place must give
  // 1000, or the y positions would be off by 800 pixels.
  const std::size_t imageRows =
      place.imageRows > 0 ? place.imageRows : static_cast<std::size_t>(im1.rows);
  return computeResults(field, qualityFigures(field, im1, im2, p, o, place), imageRows, p, o, mask);
}

Results computeResults(const Field& field, const Image& im1, const Image& im2, const Parameters& p,
                       const ResultOptions& o, const PixelMask* mask, const ImagePlace& place) {
  // Checked here as well as in the overload called below, so that bad options throw before two
  // images are copied.
  checkResultOptions(o);
  const std::vector<double> pixels1 = columnMajor(im1), pixels2 = columnMajor(im2);
  return computeResults(field, ImageView{pixels1, im1.rows, im1.cols},
                        ImageView{pixels2, im2.rows, im2.cols}, p, o, mask, place);
}

Results computeResults(const Field& field, const QualityFigures& quality, std::size_t imageRows,
                       const Parameters& p, const ResultOptions& o, const PixelMask* mask) {
  checkResultOptions(o);
  const std::size_t rows = field.nx(), cols = field.ny(), n = field.windows();
  const WindowGrid grid = windowGrid(field, p);
  const FieldView measured{grid, field.iu(), field.iv()};
  const std::vector<double>& corr = quality.corr;
  const std::vector<double>& ratio = quality.peakRatio;
  // The correlation must have one value per window. The peak ratio needs that only when its test
  // is on, since qualityFigures otherwise leaves it empty.
  if (corr.size() != n || (o.validation.needsPeakRatio() && ratio.size() != n))
    throw std::invalid_argument("computeResults: the quality figures do not fit the field");
  std::vector<std::uint8_t> masked;
  if (mask)
    masked = maskWindows(*mask, grid, o.maskFraction);

  const ValidationOptions tests = analysisTests(o);
  // Windows no analysis frame could compute are neither measured nor outliers.
  std::vector<Status> initial;
  if (const Layer* flags = field.find(kNotComputedLayer)) {
    initial.assign(n, Status::valid);
    for (std::size_t k = 0; k < n; ++k)
      if (flags->values[k] != 0)
        initial[k] = Status::notComputed;
  }
  // The field and the converted limits are both in pixels along rows and columns here, so they can
  // be compared directly.
  std::vector<Status> status = validate({measured, corr, ratio, masked, initial}, tests);
  // A multi-pass field carries its last pass's statuses: a window that pass did not find valid
  // is an outlier (or replaced) with that status, whatever the tests make of its vector.
  std::vector<std::uint8_t> passReplaced(n, 0); // replaced by the passes, with its vector
  if (const Layer* pass = field.find("status"))
    for (std::size_t k = 0; k < n; ++k) {
      // A code that matches no status counts as rejected, so its vector is not reported as
      // measured. A valid pass status leaves the verdict of this run's tests in place, and masked
      // or not computed windows keep that status whatever the pass said.
      const Status s = statusFromCode(static_cast<int>(pass->values[k])).value_or(Status::rejected);
      if (s == Status::valid || status[k] == Status::masked || status[k] == Status::notComputed)
        continue;
      status[k] = s;
      passReplaced[k] = s == Status::replaced;
    }

  // Starting from NaN means that without replacement a window that is not valid has no vector to
  // report.
  std::vector<double> iu(n, kNaN), iv(n, kNaN);
  if (o.replace) {
    // The statuses handed in already include those of the last pass, so windows it found bad are
    // treated as outliers here too.
    ReplacedField filled = replaceOutliers(measured, status, masked, o.replacement);
    iu = std::move(filled.u);
    iv = std::move(filled.v);
    status = std::move(filled.status);
  } else {
    for (std::size_t k = 0; k < n; ++k)
      if (status[k] == Status::valid) {
        iu[k] = field.iu()[k];
        iv[k] = field.iv()[k];
      }
  }
  // Runs after both branches: a window the passes replaced keeps the vector that came with the
  // field, instead of a new estimate or the NaN left when replacement is off. Its status is set
  // again because replacement may have changed it.
  for (std::size_t k = 0; k < n; ++k)
    if (passReplaced[k]) {
      iu[k] = field.iu()[k];
      iv[k] = field.iv()[k];
      status[k] = Status::replaced;
    }
  std::vector<std::uint8_t> reported(n);
  for (std::size_t k = 0; k < n; ++k)
    reported[k] = status[k] == Status::valid || status[k] == Status::replaced;

  Results out;
  out.rows = rows;
  out.cols = cols;
  const GridOptions gridOptions{o.units, o.yAxis, imageRows};
  // The input is column-major, but the user's grid comes back row-major, which is why
  // addGridLayers takes its values without reordering.
  out.user = toUserGrid({field.xi(), field.yi(), iu, iv, reported}, gridOptions);
  const UserField& user = out.user;
  out.status = rowMajor<Status>(status, rows, cols);
  out.counts = countStatuses(out.status);
  out.metadata = conventionMetadata(user);

  // Columns take their centres from yi and rows from xi, because the analysis's first axis runs
  // down the image.
  for (double xi : field.yi())
    out.columnPx.push_back(trueCentre(xi));
  for (double xi : field.xi())
    out.rowPx.push_back(trueCentre(xi));
  // Taken from the field and not from iu and iv, so a rejected window still shows what was
  // measured while its reported vector is NaN.
  out.measuredAlong = rowMajor<double>(field.iv(), rows, cols);
  out.measuredDown = rowMajor<double>(field.iu(), rows, cols);
  out.reportedAlong = rowMajor<double>(iv, rows, cols);
  out.reportedDown = rowMajor<double>(iu, rows, cols);

  const std::string& pos = o.units.positionUnit();
  const std::string vec = o.units.vectorUnit();
  auto real = [&](std::string name, std::string unit, std::vector<double> values) {
    addRealLayer(out, std::move(name), std::move(unit), std::move(values));
  };
  // The order of the additions from here on is the order of the layers. resultLayerNames lists the
  // same order from the options alone, so a change here needs the same change there.
  addGridLayers(out, pos, vec);
  real("corr", "1", rowMajor<double>(corr, rows, cols));
  if (!ratio.empty())
    real("peak_ratio", "1", rowMajor<double>(ratio, rows, cols));
  for (RealLayer& d : deriveFields(user, o.derive))
    real(std::move(d.name), std::move(d.unit), std::move(d.values));
  if (o.raw) {
    // addRawLayers fills a GridLayers, so a temporary one collects the raw layers before they join
    // the list.
    GridLayers g;
    g.rows = rows;
    g.cols = cols;
    addRawLayers(g, {field.xi(), field.yi(), field.iu(), field.iv(), {}});
    for (RealLayer& l : g.reals)
      real(std::move(l.name), std::move(l.unit), std::move(l.values));
  }
  return out;
}

GridLayers gridLayersOf(const Results& r, Metadata extra) {
  GridLayers g;
  g.rows = r.rows;
  g.cols = r.cols;
  const std::size_t n = r.windows();
  ByteLayer valid{"valid", "", std::vector<std::uint8_t>(n)};
  for (std::size_t k = 0; k < n; ++k)
    valid.values[k] = r.status[k] == Status::valid || r.status[k] == Status::replaced;
  bool derived = false;
  // Starts from valid, so a window without a vector is never flagged as having derived values; NaN
  // in a derived layer can only clear more flags.
  ByteLayer derivedValid{"derived_valid", "", valid.values};
  for (const ResultLayer& l : r.layers) {
    if (l.kind == LayerKind::Status) {
      IntLayer s{l.name, "", std::vector<std::int32_t>(n)};
      for (std::size_t k = 0; k < n; ++k)
        s.values[k] = static_cast<std::int32_t>(l.values[k]);
      g.ints.push_back(std::move(s));
    } else if (l.name == "x") {
      g.x = {l.name, l.unit, l.values};
    } else if (l.name == "y") {
      g.y = {l.name, l.unit, l.values};
    } else {
      g.reals.push_back({l.name, l.unit, l.values});
    }
  }
  // A derived value missing where the vector is there: too few valid neighbours.
  for (const RealLayer& l : g.reals) {
    // Other real layers, such as corr, are passed over so that a NaN in them does not clear the
    // flag.
    if (std::find(std::begin(kDerivedLayerNames), std::end(kDerivedLayerNames), l.name) ==
        std::end(kDerivedLayerNames))
      continue;
    derived = true;
    for (std::size_t k = 0; k < n; ++k)
      if (std::isnan(l.values[k]))
        derivedValid.values[k] = 0;
  }
  g.bytes.push_back(std::move(valid));
  // Whenever there are derived layers, so that every frame of a sequence has the same layers.
  if (derived)
    g.bytes.push_back(std::move(derivedValid));
  g.metadata = r.metadata;
  for (auto& kv : extra)
    g.metadata.push_back(std::move(kv));
  return g;
}

Field statsField(const Results& r) {
  const std::size_t rows = r.rows, cols = r.cols;
  // The pointers are used unchecked, so the results must hold these four layers, as those of
  // computeResults and statsResults do.
  const ResultLayer &x = *r.find("x"), &y = *r.find("y"), &u = *r.find("u"), &v = *r.find("v");
  std::vector<double> xi(rows), yi(cols), iu(rows * cols), iv(rows * cols);
  // A row's y is the same in all its columns, so the first column is enough: with 5 columns, row 2
  // reads y.values[10]. The first row gives the x of the columns in the same way.
  for (std::size_t i = 0; i < rows; ++i)
    xi[i] = y.values[i * cols];
  for (std::size_t j = 0; j < cols; ++j)
    yi[j] = x.values[j];
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      // Back to the column-major order of Field, the reverse of rowMajor.
      iu[i + j * rows] = u.values[i * cols + j];
      iv[i + j * rows] = v.values[i * cols + j];
    }
  Field f(std::move(xi), std::move(yi), std::move(iu), std::move(iv));
  for (const ResultLayer& l : r.layers)
    if (isDerivedLayer(l.name)) {
      std::vector<double> values(rows * cols);
      for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
          values[i + j * rows] = l.values[i * cols + j];
      f.addLayer({l.name, l.name, {}, std::move(values)});
    }
  return f;
}

std::vector<std::string> resultLayerNames(const ResultOptions& o) {
  std::vector<std::string> names{"x", "y", "u", "v", "status", "corr"};
  if (o.validation.needsPeakRatio())
    names.push_back("peak_ratio");
  const DerivedSelection& d = o.derive;
  // One switch can stand for several layers: strain alone adds three names.
  const std::pair<bool, std::vector<const char*>> derived[] = {
      {d.vorticity, {"vorticity"}},
      {d.divergence, {"divergence"}},
      {d.strain, {"exx", "eyy", "exy"}},
      {d.greenLagrange, {"Exx", "Eyy", "Exy"}},
      {d.magnitude, {"magnitude"}}};
  for (const auto& [on, layers] : derived)
    if (on)
      names.insert(names.end(), layers.begin(), layers.end());
  if (o.raw)
    names.insert(names.end(), {"xi", "yi", "iu", "iv"});
  return names;
}

bool isDerivedLayer(std::string_view name) {
  return std::find(std::begin(kDerivedLayerNames), std::end(kDerivedLayerNames), name) !=
         std::end(kDerivedLayerNames);
}

Results statsResults(const Field& stats, const ResultOptions& o, std::size_t imageRows) {
  const std::size_t rows = stats.nx(), cols = stats.ny(), n = stats.windows();
  const Layer* samples = stats.find("n");
  if (!samples)
    throw std::invalid_argument("statsResults: the field has no layer n");
  Results out;
  out.rows = rows;
  out.cols = cols;
  UserField& user = out.user;
  user.rows = rows;
  user.cols = cols;
  user.units = o.units;
  user.yAxis = o.yAxis;
  user.imageRows = imageRows;
  user.x.resize(n);
  user.y.resize(n);
  user.u = rowMajor<double>(stats.iu(), rows, cols);
  user.v = rowMajor<double>(stats.iv(), rows, cols);
  user.valid.resize(n);
  const std::vector<double> count = rowMajor<double>(samples->values, rows, cols);
  out.status.resize(n);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      const std::size_t k = i * cols + j;
      // The statistics' grid is already in the user's axes and unit, so it is copied as it stands;
      // toUserGrid would convert it a second time.
      user.x[k] = stats.yi()[j];
      user.y[k] = stats.xi()[i];
      user.valid[k] = count[k] > 0;
      out.status[k] = count[k] > 0 ? Status::valid : Status::rejected;
    }
  out.counts = countStatuses(out.status);
  out.metadata = conventionMetadata(user);

  // Back to image pixels for pictures: the inverse of the user's grid.
  const bool up = o.yAxis == YAxis::Up;
  // Image rows count from 0, so the last is imageRows - 1. With 1000 rows, a position scale of 0.5
  // and y up, y = 400 gives row 999 - 800 = 199.
  const double top = static_cast<double>(imageRows) - 1.0;
  const double ps = o.units.positionScale(), vs = o.units.vectorScale();
  for (double x : stats.yi())
    out.columnPx.push_back(x / ps);
  for (double y : stats.xi())
    out.rowPx.push_back(up ? top - y / ps : y / ps);
  for (std::size_t k = 0; k < n; ++k) {
    out.reportedAlong.push_back(user.u[k] / vs);
    // Pictures need the displacement down the rows, so an upward v changes sign as well as scale.
    out.reportedDown.push_back((up ? -user.v[k] : user.v[k]) / vs);
  }
  // Statistics have no separate vectors from before validation, so both pairs hold the means.
  out.measuredAlong = out.reportedAlong;
  out.measuredDown = out.reportedDown;

  const std::string& pos = o.units.positionUnit();
  const std::string vec = o.units.vectorUnit();
  auto real = [&](std::string name, std::string unit, std::vector<double> values) {
    addRealLayer(out, std::move(name), std::move(unit), std::move(values));
  };
  addGridLayers(out, pos, vec);
  // The unit of each derived field, as deriveFields gives it for these options.
  auto derivedUnit = [&](std::string_view name) -> std::string {
    if (name == "magnitude")
      return vec;
    if (name == "Exx" || name == "Eyy" || name == "Exy")
      return "1";
    return o.units.gradientUnit();
  };
  for (const Layer& l : stats.layers()) {
    // The means from iu and iv already hold these names, and a second layer of the same name could
    // not be reached by find.
    if (l.name == "u" || l.name == "v")
      continue;
    const std::string& name = l.name;
    // The suffix counts only after a derived field's name: Exx_n is a sample count because Exx is
    // derived.
    const bool samples = name == "n" || (name.size() > 2 && name.ends_with("_n") &&
                                         isDerivedLayer(name.substr(0, name.size() - 2)));
    // A standard deviation has the unit of its field, so vorticity_std takes that of vorticity. uv
    // is a product of two vector components and gets the squared unit; what remains, such as
    // u_std, has the vector unit.
    std::string unit;
    if (samples)
      unit = "1";
    else if (isDerivedLayer(name))
      unit = derivedUnit(name);
    else if (name.ends_with("_std") && isDerivedLayer(name.substr(0, name.size() - 4)))
      unit = derivedUnit(name.substr(0, name.size() - 4));
    else
      unit = name == "uv" ? "(" + vec + ")^2" : vec;
    real(l.name, unit, rowMajor<double>(l.values, rows, cols));
  }
  return out;
}

std::string statusSummary(const StatusCounts& counts) {
  std::vector<Status> present;
  for (Status s : kAllStatuses)
    if (counts[s] > 0)
      present.push_back(s);
  // Equal counts keep their order from kAllStatuses because the sort is stable: 1050, 3, 11, 3
  // becomes 1050, 11, 3, 3 with the earlier 3 still first.
  std::stable_sort(present.begin(), present.end(),
                   [&](Status a, Status b) { return counts[a] > counts[b]; });
  std::string out;
  for (Status s : present)
    out += (out.empty() ? "" : ", ") + std::to_string(counts[s]) + " " + std::string(statusWord(s));
  return out.empty() ? "no windows" : out;
}

} // namespace tavlo
