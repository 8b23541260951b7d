/*
 * Draws one result as a picture: the grey image, an optional coloured background field, arrows or
 * marks for the windows, axes, colour bar and legend, returned as PNG, SVG or PDF bytes.
 * renderPlot creates the cairo surface and calls draw, which takes its scales from layout and its
 * colour range from plotColourRange. plotLayout and plotSize give callers the same figures the
 * picture is drawn with. Three units meet here: image pixels, output units (image pixels times the
 * image scale) and the user's units.
 */
#include "libtavlo/plot.hpp"

#include <algorithm>
#include <array>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "libtavlo/errors.hpp"
#include "libtavlo/option_error.hpp"

namespace tavlo {
namespace {

// Layout in output units.
constexpr double kLeft = 78, kTop = 46, kRight = 150, kBottom = 96;
constexpr double kLargestImageWidth = 960, kLargestImageHeight = 1100, kLargestEnlargement = 4;
// Arrows closer than this (screen pixels) are thinned out.
constexpr double kLeastArrowSpacing = 8;

// The largest scale within all three limits: an image of 640 columns and 480 rows gets min(4, 960
// / 640, 1100 / 480) = 1.5. An empty image gets 1 instead of a division by zero.
double imageScale(const Image& im) {
  if (im.cols <= 0 || im.rows <= 0)
    return 1.0;
  return std::min(
      {kLargestEnlargement, kLargestImageWidth / im.cols, kLargestImageHeight / im.rows});
}

struct Colour {
  double r, g, b;
};

// Needs evenly spaced anchors, at least two. With 9 anchors, t = 0.3 becomes 2.4, which is 0.4 of
// the way from anchor 2 to anchor 3. A value outside 0 to 1 takes the nearer end colour, a
// non-finite one the first.
template <std::size_t N> Colour interpolate(const std::array<Colour, N>& anchors, double t) {
  if (!std::isfinite(t))
    t = 0;
  t = std::clamp(t, 0.0, 1.0) * (N - 1);
  // The cap at N - 2 matters for t = 1, where k would otherwise be the last anchor and k + 1 past
  // the end; f is then 1.
  std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(t), N - 2);
  double f = t - static_cast<double>(k);
  const Colour &a = anchors[k], &b = anchors[k + 1];
  return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

// A perceptually ordered blue-green-yellow map (the viridis anchors at 0, 1/8, ..., 1).
Colour sequential(double t) {
  static constexpr std::array<Colour, 9> anchors{{{0.267, 0.005, 0.329},
                                                  {0.279, 0.175, 0.483},
                                                  {0.230, 0.322, 0.546},
                                                  {0.173, 0.449, 0.558},
                                                  {0.128, 0.567, 0.551},
                                                  {0.153, 0.681, 0.507},
                                                  {0.360, 0.785, 0.388},
                                                  {0.667, 0.862, 0.196},
                                                  {0.993, 0.906, 0.144}}};
  return interpolate(anchors, t);
}

// A diverging blue-grey-red map of even lightness steps on both sides (the smooth cool-warm
// anchors at 0, 1/8, ..., 1); its neutral middle is t = 0.5.
Colour diverging(double t) {
  static constexpr std::array<Colour, 9> anchors{{{0.231, 0.298, 0.753},
                                                  {0.384, 0.510, 0.918},
                                                  {0.553, 0.690, 0.996},
                                                  {0.722, 0.816, 0.976},
                                                  {0.867, 0.867, 0.867},
                                                  {0.961, 0.769, 0.678},
                                                  {0.957, 0.604, 0.482},
                                                  {0.871, 0.376, 0.302},
                                                  {0.706, 0.016, 0.149}}};
  return interpolate(anchors, t);
}

// How values become colours: linear over the range, and for a signed field with zero inside
// the range, zero at the neutral middle with each side scaled on its own.
struct ColourScale {
  ColourRange range;
  bool signedField = false;

  // For a signed field with the range -2 to 6, -1 maps to 0.25, 0 to 0.5 and 3 to 0.75. Values
  // outside the range give positions outside 0 to 1, which interpolate clamps; a range without
  // width gives the middle.
  double position(double value) const {
    const double lo = range.lo, hi = range.hi;
    if (signedField && lo < 0 && hi > 0)
      return value < 0 ? 0.5 - 0.5 * value / lo : 0.5 + 0.5 * value / hi;
    return hi > lo ? (value - lo) / (hi - lo) : 0.5;
  }
  Colour colour(double value) const {
    const double t = position(value);
    return signedField ? diverging(t) : sequential(t);
  }
};

// 1, 2 or 5 times a power of ten, the nearest such step to x (x > 0).
double niceNumber(double x) {
  // x = 42 gives p = 10 and m = 4.2, hence 50; x = 8 gives p = 1 and m = 8, hence 10.
  double p = std::pow(10.0, std::floor(std::log10(x)));
  double m = x / p;
  double step = m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10;
  return step * p;
}

std::string label(double v) {
  char buf[32];
  // Ticks are sums and multiples of a step, so zero can arrive as a tiny residue or as -0; both
  // must print as "0".
  if (std::fabs(v) < 1e-12)
    v = 0;
  if (std::fabs(v) >= 100 || v == std::floor(v))
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (std::fabs(v) >= 1)
    std::snprintf(buf, sizeof buf, "%.1f", v);
  else
    std::snprintf(buf, sizeof buf, "%.2g", v);
  return buf;
}

// The unit as a label suffix: " (mm/s)", nothing for a dimensionless quantity.
std::string unitSuffix(const std::string& unit) {
  return unit.empty() || unit == "1" ? "" : " (" + unit + ")";
}

// Takes a copy because it drops non-finite values and reorders the rest. The result is an element,
// not an interpolation: q = 0.5 of 4 values picks sorted index 1.
double percentile(std::vector<double> v, double q) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.empty())
    return 0;
  std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

bool reported(Status s) {
  return s == Status::valid || s == Status::replaced;
}

// The scalar of a picture, row-major, and its unit.
struct Scalar {
  std::vector<double> values;
  std::string unit;
};

// Requests just the group of derived fields that holds the name; a name outside these groups
// leaves the selection at its defaults.
DerivedSelection selectionFor(std::string_view name) {
  DerivedSelection d;
  if (name == "vorticity")
    d.vorticity = true;
  else if (name == "divergence")
    d.divergence = true;
  else if (name == "exx" || name == "eyy" || name == "exy")
    d.strain = true;
  else if (name == "Exx" || name == "Eyy" || name == "Exy")
    d.greenLagrange = true;
  else if (name == "magnitude")
    d.magnitude = true;
  return d;
}

// Looks among the stored layers first and derives the field only when none matches. A missing
// peak_ratio gives NaN at every window, so the picture is drawn without those colours; another
// name that cannot be found throws.
Scalar scalarOf(const Results& r, std::string_view name) {
  if (const ResultLayer* l = r.find(name); l && l->kind == LayerKind::Real)
    return {l->values, l->unit};
  if (name == "peak_ratio")
    return {std::vector<double>(r.windows(), NAN), ""};
  for (RealLayer& l : deriveFields(r.user, selectionFor(name)))
    if (l.name == name)
      return {std::move(l.values), std::move(l.unit)};
  throw OptionError("--plot-field", "'" + std::string(name) + "' is not a field to colour by");
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The image as a grey surface, contrast stretched between robust limits and lifted off black
// so that the dark end of the colour map stays visible on it.
SurfacePtr greySurface(const Image& im) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, im.cols, im.rows),
               cairo_surface_destroy);
  // The limits leave out about the darkest 1 % and the brightest 0.5 %, so that a few extreme
  // pixels do not flatten the contrast. A uniform image gets a range of 1, which keeps the
  // division below defined.
  double lo = percentile(im.pixels, 0.01), hi = percentile(im.pixels, 0.995);
  if (!(hi > lo))
    hi = lo + 1;
  // cairo requires a flush before its pixels are written directly and mark_dirty afterwards. Rows
  // are found by the stride, which may be longer than the pixels of a row.
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  int stride = cairo_image_surface_get_stride(s.get());
  for (int r = 0; r < im.rows; ++r) {
    auto* line = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
    for (int c = 0; c < im.cols; ++c) {
      double v = im.at(r, c);
      double t = std::isfinite(v) ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.0;
      // Greys run from 133 to 242 of 255; a non-finite pixel gets the darkest.
      auto g = static_cast<uint32_t>(std::lround(255 * (0.52 + 0.43 * t)));
      line[c] = (g << 16) | (g << 8) | g;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// The image at display resolution: itself when it is enlarged, else each display pixel the
// mean of the finite image pixels it covers (a box filter), so that a large image is neither
// drawn at full size nor aliased.
Image displayImage(const Image& im, double scale) {
  if (scale >= 1 || im.rows <= 0 || im.cols <= 0)
    return im;
  Image out;
  out.rows = std::max(1, static_cast<int>(std::ceil(im.rows * scale)));
  out.cols = std::max(1, static_cast<int>(std::ceil(im.cols * scale)));
  out.pixels.assign(static_cast<std::size_t>(out.rows) * out.cols, NAN);
  // The source range of output pixel k, end excluded: 10 pixels into 4 give 2 to 5 for k = 1, and
  // the next range starts at 5. Each range holds at least one pixel, and long long keeps the
  // product from overflowing int.
  auto span = [](int k, int n, int of) {
    return std::pair{static_cast<int>(static_cast<long long>(k) * of / n),
                     std::max(static_cast<int>(static_cast<long long>(k) * of / n) + 1,
                              static_cast<int>(static_cast<long long>(k + 1) * of / n))};
  };
  for (int r = 0; r < out.rows; ++r) {
    auto [r0, r1] = span(r, out.rows, im.rows);
    for (int c = 0; c < out.cols; ++c) {
      auto [c0, c1] = span(c, out.cols, im.cols);
      double sum = 0;
      int n = 0;
      for (int y = r0; y < r1; ++y)
        for (int x = c0; x < c1; ++x)
          if (double v = im.at(y, x); std::isfinite(v)) {
            sum += v;
            ++n;
          }
      if (n > 0)
        out.pixels[static_cast<std::size_t>(r) * out.cols + c] = sum / n;
    }
  }
  return out;
}

void text(cairo_t* cr, const std::string& s, double x, double y, double alignX, double alignY) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - e.x_bearing - alignX * e.width, y - e.y_bearing - alignY * e.height);
  cairo_show_text(cr, s.c_str());
}

double textWidth(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// An arrow from (x, y) by (dx, dy), outlined in dark grey so that it reads on any background;
// a dashed shaft marks a vector that is not reported.
void arrow(cairo_t* cr, double x, double y, double dx, double dy, Colour c, double width,
           bool dashed = false) {
  double len = std::hypot(dx, dy);
  // Written as a negation so that a NaN length is skipped too.
  if (!(len > 0.25))
    return;
  double head = std::clamp(0.32 * len, 2.5, 9.0);
  double ux = dx / len, uy = dy / len;
  // The shaft stops 0.8 of a head length before the tip, inside the head, whose base lies a full
  // head length back; an arrow of length 20 has a head of 6.4 and a shaft ending 5.12 short. Drawn
  // up to the tip, the line would blunt the point.
  double bx = x + dx - ux * head * 0.8, by = y + dy - uy * head * 0.8;
  auto path = [&] {
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, bx, by);
  };
  auto headPath = [&] {
    cairo_move_to(cr, x + dx, y + dy);
    cairo_line_to(cr, x + dx - ux * head - uy * head * 0.45, y + dy - uy * head + ux * head * 0.45);
    cairo_line_to(cr, x + dx - ux * head + uy * head * 0.45, y + dy - uy * head - ux * head * 0.45);
    cairo_close_path(cr);
  };
  const double dash[] = {3.0, 2.0};
  // Round caps would lengthen each dash by half the line width at both ends and eat up the gaps of
  // 2 units.
  cairo_set_line_cap(cr, dashed ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The dark outline goes down first, 0.8 wider on each side, and stays solid under a dashed shaft
  // because the dash is set only afterwards.
  cairo_set_source_rgba(cr, 0.05, 0.05, 0.05, 0.85);
  cairo_set_line_width(cr, width + 1.6);
  path();
  cairo_stroke(cr);
  headPath();
  cairo_stroke_preserve(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_set_line_width(cr, width);
  if (dashed)
    cairo_set_dash(cr, dash, 2, 0);
  path();
  cairo_stroke(cr);
  // The dash belongs to the context's state; left set, later strokes would be dashed too.
  cairo_set_dash(cr, nullptr, 0, 0);
  headPath();
  cairo_fill(cr);
}

void cross(cairo_t* cr, double x, double y, double size) {
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) {
      cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
      cairo_set_line_width(cr, 3.2);
    } else {
      cairo_set_source_rgb(cr, 0.95, 0.2, 0.15);
      cairo_set_line_width(cr, 1.6);
    }
    cairo_move_to(cr, x - size, y - size);
    cairo_line_to(cr, x + size, y + size);
    cairo_move_to(cr, x - size, y + size);
    cairo_line_to(cr, x + size, y - size);
    cairo_stroke(cr);
  }
}

// A masked window: a dark translucent square.
void maskMark(cairo_t* cr, double x, double y, double size) {
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.55);
  cairo_rectangle(cr, x - size, y - size, 2 * size, 2 * size);
  cairo_fill(cr);
}

constexpr Colour kWhite{1, 1, 1};
constexpr Colour kOutlier{0.95, 0.2, 0.15};
constexpr Colour kReplaced{1.0, 0.55, 0.0};

// Absolute differences serve rising and falling coordinates alike, and repeated ones are skipped.
// Without two differing neighbours the result is infinity, for which layout puts in an eighth of
// the image's shorter side.
double minimumSpacing(const std::vector<double>& c) {
  double best = INFINITY;
  for (std::size_t k = 1; k < c.size(); ++k) {
    double d = std::fabs(c[k] - c[k - 1]);
    if (d > 0)
      best = std::min(best, d);
  }
  return best;
}

// Cell edges around each centre: halfway to the neighbours, half a step beyond the ends.
std::vector<double> cellEdges(const std::vector<double>& centres, double step) {
  // n centres give n + 1 edges: 10, 20, 40 with step 10 give 5, 15, 30, 45. The step counts only
  // at the two ends.
  std::vector<double> e;
  if (centres.empty())
    return e;
  e.push_back(centres.front() - step / 2);
  for (std::size_t k = 1; k < centres.size(); ++k)
    e.push_back((centres[k - 1] + centres[k]) / 2);
  e.push_back(centres.back() + step / 2);
  return e;
}

// Pixel positions are 0-based in the image as read; the picture shows the region from `first`
// on, `shown` pixels long.
struct Axis {
  double scale;         // length units per pixel
  bool flipped = false; // y up: user value grows as the pixel row falls
  double extent = 0;    // pixels of the image as read along the axis
  double first = 0, shown = 0;
  // toPixel and toUser undo each other. Flipped, with extent 480 and scale 1, pixel row 479 is
  // user value 0 and row 0 is 479.
  double toPixel(double user) const {
    const double p = user / scale;
    return flipped ? extent - 1 - p : p;
  }
  double toUser(double pixel) const { return (flipped ? extent - 1 - pixel : pixel) * scale; }
};

// In pixels, from reported vectors alone, so that outliers do not affect the median from which
// layout sets the arrow length.
std::vector<double> reportedMagnitudes(const Results& r) {
  std::vector<double> magnitudes;
  for (std::size_t k = 0; k < r.windows(); ++k)
    if (reported(r.status[k])) {
      const double m = std::hypot(r.reportedAlong[k], r.reportedDown[k]);
      if (std::isfinite(m))
        magnitudes.push_back(m);
    }
  return magnitudes;
}

// The layout, with the arrow scale in image pixels per pixel of displacement as it is drawn.
struct Layout {
  PlotLayout shown;
  double grid = 0;          // image pixels between windows (the closer axis)
  double spacing = 0;       // image pixels between drawn arrows
  double perImagePixel = 1; // image pixels of arrow per pixel of displacement
  double median = 0;        // of the reported magnitudes
};

Layout layout(const Image& im, const Results& r, const PlotOptions& o) {
  Layout l;
  const double s = imageScale(im);
  l.grid = std::min(minimumSpacing(r.columnPx), minimumSpacing(r.rowPx));
  if (!std::isfinite(l.grid))
    l.grid = std::min(im.rows, im.cols) / 8.0;
  int every = o.every;
  if (every <= 0) {
    // Thins the arrows to the least spacing: windows 16 pixels apart at scale 0.25 are 4 units
    // apart, so every = 2. The clamp to the grid's size comes before the cast to int, which a huge
    // k would overflow.
    const double k = l.grid * s > 0 ? std::ceil(kLeastArrowSpacing / (l.grid * s)) : 1.0;
    every = static_cast<int>(
        std::clamp(k, 1.0, static_cast<double>(std::max<std::size_t>({r.rows, r.cols, 1}))));
  }
  l.spacing = l.grid * every;
  std::vector<double> magnitudes = reportedMagnitudes(r);
  l.median = magnitudes.empty() ? 0 : percentile(magnitudes, 0.5);
  // By default the median arrow is 0.8 of the arrow spacing long, so arrows are clearly
  // visible but rarely run into their neighbours.
  if (o.arrowScale > 0)
    l.perImagePixel = o.arrowScale / s;
  else
    l.perImagePixel = l.median > 0 ? 0.8 * l.spacing / l.median : 1.0;
  l.shown.scale = s;
  l.shown.every = every;
  l.shown.arrowScale = l.perImagePixel * s;
  l.shown.arrowSpacing = l.spacing * s;
  return l;
}

// Paints from back to front, since later marks cover earlier ones: image, background cells,
// arrows, then frame, axes, title, colour bar and legend. The legend needs the counts gathered
// while the windows are drawn, so it has to follow them.
void draw(cairo_t* cr, const Image& im, const Results& r, const std::string& title,
          const PlotOptions& o) {
  const Layout l = layout(im, r, o);
  const double s = l.shown.scale;
  const double iw = im.cols * s, ih = im.rows * s;
  // A 0-based pixel position p of the image as read has its centre at p - offset + 0.5 in
  // image-surface units: the image drawn is the region analysed.
  auto px = [&](double col) { return kLeft + (col - o.colOffset + 0.5) * s; };
  auto py = [&](double row) { return kTop + (row - o.rowOffset + 0.5) * s; };

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  if (im.rows > 0 && im.cols > 0) {
    const Image shownImage = displayImage(im, s);
    SurfacePtr grey = greySurface(shownImage);
    cairo_save(cr);
    cairo_translate(cr, kLeft, kTop);
    // displayImage rounds its size up, so the surface is squeezed to exactly iw by ih: 1001 rows
    // at scale 0.5 make 501 surface rows drawn over 500.5 units.
    cairo_scale(cr, iw / shownImage.cols, ih / shownImage.rows);
    cairo_set_source_surface(cr, grey.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, shownImage.cols, shownImage.rows);
    cairo_fill(cr);
    cairo_restore(cr);
  }

  const double vectorScale = r.user.units.vectorScale();
  const double arrowScale = l.perImagePixel;
  const double median = l.median;
  const double spacing = l.spacing;
  const std::size_t every = static_cast<std::size_t>(l.shown.every);
  double lineWidth = std::clamp(spacing * s / 14, 1.0, 2.2);
  double markSize = std::clamp(spacing * s * 0.18, 2.5, 6.0);

  // What the colours show: the background field, or the arrows' magnitude.
  const bool background = !o.field.empty();
  const std::string shown = background ? o.field : "magnitude";
  Scalar scalar = scalarOf(r, shown);
  const ColourScale colours{plotColourRange(r, o), isSignedField(shown)};

  // Clips cells and arrows at the image's edge; the matching restore lifts the clip before the
  // axes are drawn outside it.
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, kTop, iw, ih);
  cairo_clip(cr);
  if (background) {
    const std::vector<double> xe = cellEdges(r.columnPx, l.grid), ye = cellEdges(r.rowPx, l.grid);
    for (std::size_t i = 0; i < r.rows; ++i)
      for (std::size_t j = 0; j < r.cols; ++j) {
        const double value = scalar.values[i * r.cols + j];
        if (!std::isfinite(value))
          continue;
        Colour c = colours.colour(value);
        cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.8);
        const double x0 = px(xe[j] - 0.5), y0 = py(ye[i] - 0.5);
        // A hair wider than the cell, so that no seam shows between neighbours.
        cairo_rectangle(cr, x0, y0, (xe[j + 1] - xe[j]) * s + 0.3, (ye[i + 1] - ye[i]) * s + 0.3);
        cairo_fill(cr);
      }
  }
  // Counts windows after thinning and hiding, so the legend's numbers can be lower than the totals
  // in the heading.
  StatusCounts drawn;
  for (std::size_t i = 0; i < r.rows; ++i)
    for (std::size_t j = 0; j < r.cols; ++j) {
      if (i % every != 0 || j % every != 0)
        continue;
      const std::size_t k = i * r.cols + j;
      const double x = px(r.columnPx[j]), y = py(r.rowPx[i]);
      if (!std::isfinite(x) || !std::isfinite(y))
        continue;
      // The order of the cases matters: uncomputed, masked and hidden replaced windows leave
      // first, so that a window passing reported() is drawn with its reported vector and what
      // remains is an outlier.
      const Status st = r.status[k];
      if (st == Status::notComputed)
        continue;
      if (st == Status::masked) {
        if (!o.hideMasked) {
          maskMark(cr, x, y, markSize);
          ++drawn.n[statusCode(st)];
        }
        continue;
      }
      if (st == Status::replaced && o.hideReplaced)
        continue;
      if (reported(st)) {
        const double along = r.reportedAlong[k], down = r.reportedDown[k];
        // Over a background field the colour map belongs to the cells, so valid arrows turn white.
        // Otherwise the magnitude in pixels is converted by vectorScale first, as the colour range
        // is in the user's units.
        Colour c =
            st == Status::replaced
                ? kReplaced
                : (background ? kWhite : colours.colour(std::hypot(along, down) * vectorScale));
        arrow(cr, x, y, along * arrowScale * s, down * arrowScale * s, c, lineWidth);
        ++drawn.n[statusCode(st)];
        continue;
      }
      if (o.hideOutliers)
        continue;
      // An outlier shows what was measured, as a dashed arrow; where nothing finite was measured,
      // a cross marks the place.
      const double along = r.measuredAlong[k], down = r.measuredDown[k];
      if (std::isfinite(along) && std::isfinite(down))
        arrow(cr, x, y, along * arrowScale * s, down * arrowScale * s, kOutlier, lineWidth, true);
      else
        cross(cr, x, y, markSize);
      ++drawn.n[statusCode(st)];
    }
  cairo_restore(cr);

  // Frame and axes in the outputs' coordinates.
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, kLeft, kTop, iw, ih);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  const double lengthPerPixel = r.user.units.positionScale();
  // An upward y axis counts from the bottom of the whole image, not of the region drawn, so the
  // flip needs the full row count; without one, the region's lower edge is taken as the bottom.
  const double imageRows =
      r.user.imageRows > 0 ? static_cast<double>(r.user.imageRows) : o.rowOffset + im.rows;
  const Axis ax{lengthPerPixel, false, o.colOffset + static_cast<double>(im.cols),
                static_cast<double>(o.colOffset), static_cast<double>(im.cols)};
  const Axis ay{lengthPerPixel, r.user.yAxis == YAxis::Up, imageRows,
                static_cast<double>(o.rowOffset), static_cast<double>(im.rows)};
  // Aims at six steps along the longer side: 640 pixels of 1 unit each give 106.7, hence a step of
  // 100. Both axes share it.
  const double tickStep = niceNumber(std::max(im.rows, im.cols) * lengthPerPixel / 6.0);
  auto ticks = [&](const Axis& a, auto&& mark) {
    // The range runs between the outer edges of the end pixels, half a pixel beyond their centres.
    // A flipped axis swaps which end is smaller, hence the min and max.
    const double from = a.first - 0.5, to = a.first + a.shown - 0.5;
    const double lo = std::min(a.toUser(from), a.toUser(to));
    const double hi = std::max(a.toUser(from), a.toUser(to));
    // Starts at the first multiple of the step within the range; the tolerance keeps a last tick
    // that summed rounding has pushed just past hi.
    for (double t = std::ceil(lo / tickStep) * tickStep; t <= hi + 1e-9 * tickStep; t += tickStep)
      mark(a.toPixel(t), t);
  };
  ticks(ax, [&](double p, double t) {
    double x = px(p);
    cairo_move_to(cr, x, kTop + ih);
    cairo_line_to(cr, x, kTop + ih + 5);
    cairo_stroke(cr);
    text(cr, label(t), x, kTop + ih + 8, 0.5, 0);
  });
  ticks(ay, [&](double p, double t) {
    double y = py(p);
    cairo_move_to(cr, kLeft - 5, y);
    cairo_line_to(cr, kLeft, y);
    cairo_stroke(cr);
    text(cr, label(t), kLeft - 8, y, 1, 0.5);
  });
  cairo_set_font_size(cr, 13);
  const std::string posUnit = " (" + r.user.units.positionUnit() + ")";
  text(cr, "x" + posUnit, kLeft + iw / 2, kTop + ih + 26, 0.5, 0);
  cairo_save(cr);
  cairo_translate(cr, 22, kTop + ih / 2);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, (ay.flipped ? "y, up" : "y, down") + posUnit, 0, 0, 0.5, 0.5);
  cairo_restore(cr);

  // Title.
  cairo_set_font_size(cr, 15);
  std::string heading = title;
  std::string facts = std::to_string(r.rows) + " x " + std::to_string(r.cols) +
                      " windows: " + statusSummary(r.counts);
  if (every > 1)
    facts += ", an arrow every " + std::to_string(every) + " windows";
  heading += heading.empty() ? facts : "   " + facts;
  text(cr, heading, kLeft, kTop / 2, 0, 0.5);

  // Colour bar.
  double bx = kLeft + iw + 30, bw = 18, by = kTop + 20, bh = ih - 40;
  const int steps = 128;
  for (int k = 0; k < steps; ++k) {
    // Linear in value, whereas the map is not when zero lies off the range's centre.
    const double t = (k + 0.5) / steps;
    Colour c = colours.colour(colours.range.lo + t * (colours.range.hi - colours.range.lo));
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_rectangle(cr, bx, by + bh - (k + 1) * bh / steps, bw, bh / steps + 0.6);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_rectangle(cr, bx, by, bw, bh);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  const ColourRange range = colours.range;
  // A range without width would divide by zero here, so its bar gets no marks.
  if (range.hi > range.lo) {
    double barStep = niceNumber((range.hi - range.lo) / 5);
    for (double m = std::ceil(range.lo / barStep) * barStep; m <= range.hi + 1e-9 * barStep;
         m += barStep) {
      double y = by + bh - (m - range.lo) / (range.hi - range.lo) * bh;
      cairo_move_to(cr, bx + bw, y);
      cairo_line_to(cr, bx + bw + 4, y);
      cairo_stroke(cr);
      text(cr, label(m), bx + bw + 7, y, 0, 0.5);
    }
  }
  cairo_set_font_size(cr, 13);
  text(cr, (shown == "magnitude" ? std::string("|u, v|") : shown) + unitSuffix(scalar.unit),
       bx + bw / 2, by - 8, 0.5, 1);

  // Legend and reference arrow, below the axis labels.
  double legendY = kTop + ih + 66;
  double lx = kLeft + 4;
  cairo_set_font_size(cr, 12);
  // Adds an entry only for a status that was drawn and moves lx past its text, so the order of the
  // calls below is the order from left to right.
  auto entry = [&](Status st, const std::string& name, auto&& symbol) {
    if (drawn[st] == 0)
      return;
    symbol(lx + 8, legendY);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    const std::string t = name + " " + std::to_string(drawn[st]);
    text(cr, t, lx + 24, legendY, 0, 0.5);
    lx += 24 + textWidth(cr, t) + 18;
  };
  const double sample = std::clamp(spacing * s * 0.8, 12.0, 18.0);
  entry(Status::valid, "valid", [&](double x, double y) {
    arrow(cr, x - sample / 2, y, sample, 0, background ? kWhite : colours.colour(colours.range.hi),
          lineWidth);
  });
  entry(Status::replaced, "replaced",
        [&](double x, double y) { arrow(cr, x - sample / 2, y, sample, 0, kReplaced, lineWidth); });
  for (Status st :
       {Status::lowCorrelation, Status::lowPeakRatio, Status::outsideLimits, Status::medianOutlier})
    entry(st, std::string(statusWord(st)), [&](double x, double y) {
      arrow(cr, x - sample / 2, y, sample, 0, kOutlier, lineWidth, true);
    });
  entry(Status::rejected, "rejected", [&](double x, double y) { cross(cr, x, y, 5); });
  entry(Status::masked, "masked", [&](double x, double y) { maskMark(cr, x, y, 5); });
  if (median > 0) {
    // The median is converted to the user's units, rounded there and turned back into a length: 4
    // pixels at vectorScale 0.5 are 2, which stays 2, and 2 / 0.5 is again 4 pixels before the
    // arrow scale. The test for a positive median keeps zero out of niceNumber's logarithm.
    double reference = niceNumber(median * vectorScale);
    double len = reference / vectorScale * arrowScale * s;
    double x0 = kLeft + iw - len - 90;
    arrow(cr, x0, legendY, len, 0, background ? kWhite : colours.colour(reference), lineWidth);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, label(reference) + " " + r.user.units.vectorUnit(), x0 + len + 8, legendY, 0, 0.5);
  }
}

} // namespace

const std::vector<std::string>& plotFieldNames() {
  // Built once, so the returned reference stays valid; checkPlotField lists the names in this
  // order.
  static const std::vector<std::string> names{
      "magnitude", "u",   "v",   "corr", "peak_ratio", "vorticity", "divergence",
      "exx",       "eyy", "exy", "Exx",  "Eyy",        "Exy"};
  return names;
}

void checkPlotField(std::string_view name) {
  const auto& names = plotFieldNames();
  if (std::find(names.begin(), names.end(), name) != names.end())
    return;
  std::string list;
  for (const std::string& n : names)
    list += (list.empty() ? "" : ", ") + n;
  throw OptionError("--plot-field", "'" + std::string(name) + "' is not a field to colour by; " +
                                        "expected one of " + list);
}

// Names the exceptions, so any other name counts as signed, including one newly added to
// plotFieldNames.
bool isSignedField(std::string_view name) {
  return name != "magnitude" && name != "corr" && name != "peak_ratio";
}

// A range given in the options is used as it stands. Otherwise reported windows alone set it, so
// outliers do not stretch the colours. The magnitude starts at 0; signed values from -2 to 6 give
// -6 to 6, which keeps zero at the neutral colour; other fields take their own span.
ColourRange plotColourRange(const Results& r, const PlotOptions& o) {
  if (o.range)
    return *o.range;
  const std::string shown = o.field.empty() ? "magnitude" : o.field;
  const Scalar scalar = scalarOf(r, shown);
  double lo = INFINITY, hi = -INFINITY, largest = 0;
  for (std::size_t k = 0; k < r.windows(); ++k) {
    const double v = scalar.values[k];
    if (!reported(r.status[k]) || !std::isfinite(v))
      continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    largest = std::max(largest, std::fabs(v));
  }
  // lo is still above hi when no reported window had a finite value.
  if (!(hi >= lo))
    return {0, 1};
  if (shown == "magnitude")
    return {0, hi > 0 ? hi : 1};
  if (isSignedField(shown))
    return largest > 0 ? ColourRange{-largest, largest} : ColourRange{-1, 1};
  // A constant field of 0.9 gets the range 0.4 to 1.4, so that it has a width.
  return hi > lo ? ColourRange{lo, hi} : ColourRange{lo - 0.5, hi + 0.5};
}

PlotLayout plotLayout(const Image& image, const Results& results, const PlotOptions& options) {
  return layout(image, results, options).shown;
}

// An image of 640 columns and 480 rows at scale 1.5 gives 78 + 960 + 150 = 1188 by 46 + 720 + 96 =
// 862. Fractions are rounded up so that the margins are not cut.
PlotSize plotSize(const Image& im) {
  double s = imageScale(im);
  return {static_cast<int>(std::ceil(kLeft + im.cols * s + kRight)),
          static_cast<int>(std::ceil(kTop + im.rows * s + kBottom))};
}

std::string renderPlot(const Image& image, const Results& results, const std::string& title,
                       Format format, const PlotOptions& options) {
  if (!options.field.empty())
    checkPlotField(options.field);
  PlotSize size = plotSize(image);
  // Declared before the surface and so destroyed after it: the SVG and PDF surfaces write into
  // bytes through collect, possibly even while they are being destroyed by an exception.
  std::string bytes;
  // cairo hands the encoded file over in pieces; they are collected in memory, so that the
  // picture is staged like every other output.
  auto collect = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* raw = nullptr;
  switch (format) {
  case Format::Png:
    raw = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height);
    break;
  case Format::Svg:
    raw = cairo_svg_surface_create_for_stream(collect, &bytes, size.width, size.height);
    break;
  case Format::Pdf:
    raw = cairo_pdf_surface_create_for_stream(collect, &bytes, size.width, size.height);
    break;
  default:
    throw IoError(std::string("cannot draw a ") + extensionOf(format) +
                  " file: not a picture format");
  }
  SurfacePtr surface(raw, cairo_surface_destroy);
  auto check = [](cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS)
      throw IoError(std::string("cannot draw the field: ") + cairo_status_to_string(status));
  };
  check(cairo_surface_status(surface.get()));
  {
    // cairo keeps an error in the context once it occurs, so one check after draw covers the calls
    // made there. The block releases the context before the surface is finished.
    ContextPtr cr(cairo_create(surface.get()), cairo_destroy);
    draw(cr.get(), image, results, title, options);
    check(cairo_status(cr.get()));
  }
  if (format == Format::Png)
    check(cairo_surface_write_to_png_stream(surface.get(), collect, &bytes));
  else {
    // SVG and PDF output is complete only once the surface is finished; before that, bytes could
    // lack the end of the file.
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()));
  }
  return bytes;
}

} // namespace tavlo
