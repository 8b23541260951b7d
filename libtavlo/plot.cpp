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
#include <vector>

#include "libtavlo/errors.hpp"

namespace tavlo {
namespace {

// Layout in output units.
constexpr double kLeft = 78, kTop = 46, kRight = 128, kBottom = 92;
constexpr double kLargestImageWidth = 960, kLargestImageHeight = 1100, kLargestEnlargement = 4;
// Arrows closer than this (screen pixels) are thinned out.
constexpr double kLeastArrowSpacing = 8;

double imageScale(const Image& im) {
  if (im.cols <= 0 || im.rows <= 0)
    return 1.0;
  return std::min(
      {kLargestEnlargement, kLargestImageWidth / im.cols, kLargestImageHeight / im.rows});
}

struct Colour {
  double r, g, b;
};

// A perceptually ordered blue-green-yellow colour map (the viridis anchors at 0, 1/8, ...,
// 1), interpolated linearly.
Colour colourMap(double t) {
  static constexpr std::array<Colour, 9> anchors{{{0.267, 0.005, 0.329},
                                                  {0.279, 0.175, 0.483},
                                                  {0.230, 0.322, 0.546},
                                                  {0.173, 0.449, 0.558},
                                                  {0.128, 0.567, 0.551},
                                                  {0.153, 0.681, 0.507},
                                                  {0.360, 0.785, 0.388},
                                                  {0.667, 0.862, 0.196},
                                                  {0.993, 0.906, 0.144}}};
  if (!std::isfinite(t))
    t = 0;
  t = std::clamp(t, 0.0, 1.0) * (anchors.size() - 1);
  std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(t), anchors.size() - 2);
  double f = t - static_cast<double>(k);
  const Colour &a = anchors[k], &b = anchors[k + 1];
  return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

// 1, 2 or 5 times a power of ten, the nearest such step to x (x > 0).
double niceNumber(double x) {
  double p = std::pow(10.0, std::floor(std::log10(x)));
  double m = x / p;
  double step = m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10;
  return step * p;
}

std::string label(double v) {
  char buf[32];
  if (std::fabs(v) >= 100 || v == std::floor(v))
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (std::fabs(v) >= 1)
    std::snprintf(buf, sizeof buf, "%.1f", v);
  else
    std::snprintf(buf, sizeof buf, "%.2g", v);
  return buf;
}

double percentile(std::vector<double> v, double q) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.empty())
    return 0;
  std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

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

// The image as a grey surface, contrast stretched between robust limits and lifted off black
// so that the dark end of the colour map stays visible on it.
SurfacePtr greySurface(const Image& im) {
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, im.cols, im.rows),
               cairo_surface_destroy);
  double lo = percentile(im.pixels, 0.01), hi = percentile(im.pixels, 0.995);
  if (!(hi > lo))
    hi = lo + 1;
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  int stride = cairo_image_surface_get_stride(s.get());
  for (int r = 0; r < im.rows; ++r) {
    auto* line = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
    for (int c = 0; c < im.cols; ++c) {
      double v = im.at(r, c);
      double t = std::isfinite(v) ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.0;
      auto g = static_cast<uint32_t>(std::lround(255 * (0.52 + 0.43 * t)));
      line[c] = (g << 16) | (g << 8) | g;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

void text(cairo_t* cr, const std::string& s, double x, double y, double alignX, double alignY) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - e.x_bearing - alignX * e.width, y - e.y_bearing - alignY * e.height);
  cairo_show_text(cr, s.c_str());
}

// An arrow from (x, y) by (dx, dy), outlined in dark grey so that it reads on any background.
void arrow(cairo_t* cr, double x, double y, double dx, double dy, Colour c, double width) {
  double len = std::hypot(dx, dy);
  if (!(len > 0.25))
    return;
  double head = std::clamp(0.32 * len, 2.5, 9.0);
  double ux = dx / len, uy = dy / len;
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
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgba(cr, 0.05, 0.05, 0.05, 0.85);
  cairo_set_line_width(cr, width + 1.6);
  path();
  cairo_stroke(cr);
  headPath();
  cairo_stroke_preserve(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_set_line_width(cr, width);
  path();
  cairo_stroke(cr);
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

double minimumSpacing(const std::vector<double>& c) {
  double best = INFINITY;
  for (std::size_t k = 1; k < c.size(); ++k) {
    double d = std::fabs(c[k] - c[k - 1]);
    if (d > 0)
      best = std::min(best, d);
  }
  return best;
}

// The spacing of the window grid in image pixels (the closer axis).
double gridSpacing(const Image& im, const Field& f) {
  double spacing = std::min(minimumSpacing(f.xi()), minimumSpacing(f.yi()));
  if (!std::isfinite(spacing))
    spacing = std::min(im.rows, im.cols) / 8.0;
  return spacing;
}

std::vector<double> validMagnitudes(const Field& f) {
  std::vector<double> magnitudes;
  for (std::size_t j = 0; j < f.ny(); ++j)
    for (std::size_t i = 0; i < f.nx(); ++i)
      if (f.valid(i, j)) {
        double m = std::hypot(f.u(i, j), f.v(i, j));
        if (std::isfinite(m))
          magnitudes.push_back(m);
      }
  return magnitudes;
}

// The layout, with the arrow scale in image pixels per pixel of displacement as it is drawn.
struct Layout {
  PlotLayout shown;
  double spacing = 0;       // image pixels between drawn arrows
  double perImagePixel = 1; // image pixels of arrow per pixel of displacement
  double median = 0;        // of the valid magnitudes
  double maxMagnitude = 0;
};

Layout layout(const Image& im, const Field& f, const PlotOptions& o) {
  Layout l;
  const double s = imageScale(im);
  const double grid = gridSpacing(im, f);
  int every = o.every;
  if (every <= 0) {
    const double k = grid * s > 0 ? std::ceil(kLeastArrowSpacing / (grid * s)) : 1.0;
    every = static_cast<int>(std::clamp(k, 1.0, static_cast<double>(std::max(f.nx(), f.ny()))));
  }
  l.spacing = grid * every;
  std::vector<double> magnitudes = validMagnitudes(f);
  for (double m : magnitudes)
    l.maxMagnitude = std::max(l.maxMagnitude, m);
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

void draw(cairo_t* cr, const Image& im, const Field& f, const std::string& title,
          const PlotOptions& options) {
  const Layout l = layout(im, f, options);
  const double s = l.shown.scale;
  const double iw = im.cols * s, ih = im.rows * s;
  // Pixel (r, c), 1-based in the field's coordinates, has its centre at
  // (c - colOffset - 0.5, r - rowOffset - 0.5) in image-surface units.
  auto px = [&](double col) { return kLeft + (col - options.colOffset - 0.5) * s; };
  auto py = [&](double row) { return kTop + (row - options.rowOffset - 0.5) * s; };

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // The image.
  if (im.rows > 0 && im.cols > 0) {
    const Image shown = displayImage(im, s);
    SurfacePtr grey = greySurface(shown);
    cairo_save(cr);
    cairo_translate(cr, kLeft, kTop);
    cairo_scale(cr, iw / shown.cols, ih / shown.rows);
    cairo_set_source_surface(cr, grey.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, shown.cols, shown.rows);
    cairo_fill(cr);
    cairo_restore(cr);
  }

  const double arrowScale = l.perImagePixel;
  const double median = l.median;
  const double spacing = l.spacing;
  const std::size_t every = static_cast<std::size_t>(l.shown.every);
  double colourTop = l.maxMagnitude > 0 ? l.maxMagnitude : 1.0;
  double lineWidth = std::clamp(spacing * s / 14, 1.0, 2.2);

  cairo_save(cr);
  cairo_rectangle(cr, kLeft, kTop, iw, ih);
  cairo_clip(cr);
  std::size_t rejected = 0;
  for (std::size_t j = 0; j < f.ny(); ++j)
    for (std::size_t i = 0; i < f.nx(); ++i) {
      rejected += !f.valid(i, j);
      if (i % every != 0 || j % every != 0)
        continue;
      double x = px(f.yi()[j]), y = py(f.xi()[i]);
      if (!std::isfinite(x) || !std::isfinite(y))
        continue;
      if (!f.valid(i, j)) {
        cross(cr, x, y, std::clamp(spacing * s * 0.18, 2.5, 6.0));
        continue;
      }
      double u = f.u(i, j), v = f.v(i, j);
      double m = std::hypot(u, v);
      arrow(cr, x, y, v * arrowScale * s, u * arrowScale * s, colourMap(m / colourTop), lineWidth);
    }
  cairo_restore(cr);

  // Frame and axes in pixel rows and columns.
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, kLeft, kTop, iw, ih);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  double tickStep = niceNumber(std::max(im.rows, im.cols) / 6.0);
  // Ticks at the multiples of the step inside the image, in the field's coordinates.
  auto firstTick = [&](int offset) { return (std::floor(offset / tickStep) + 1) * tickStep; };
  for (double c = firstTick(options.colOffset); c <= options.colOffset + im.cols; c += tickStep) {
    double x = px(c);
    cairo_move_to(cr, x, kTop + ih);
    cairo_line_to(cr, x, kTop + ih + 5);
    cairo_stroke(cr);
    text(cr, label(c), x, kTop + ih + 8, 0.5, 0);
  }
  for (double r = firstTick(options.rowOffset); r <= options.rowOffset + im.rows; r += tickStep) {
    double y = py(r);
    cairo_move_to(cr, kLeft - 5, y);
    cairo_line_to(cr, kLeft, y);
    cairo_stroke(cr);
    text(cr, label(r), kLeft - 8, y, 1, 0.5);
  }
  cairo_set_font_size(cr, 13);
  text(cr, "column (px)", kLeft + iw / 2, kTop + ih + 26, 0.5, 0);
  cairo_save(cr);
  cairo_translate(cr, 22, kTop + ih / 2);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, "row (px)", 0, 0, 0.5, 0.5);
  cairo_restore(cr);

  // Title.
  cairo_set_font_size(cr, 15);
  std::string heading = title;
  char facts[128];
  std::snprintf(facts, sizeof facts, "%zu x %zu windows, %zu rejected", f.nx(), f.ny(), rejected);
  if (every > 1)
    std::snprintf(facts + std::strlen(facts), sizeof facts - std::strlen(facts),
                  ", an arrow every %zu windows", every);
  heading += heading.empty() ? facts : std::string("   ") + facts;
  text(cr, heading, kLeft, kTop / 2, 0, 0.5);

  // Colour bar.
  double bx = kLeft + iw + 30, bw = 18, by = kTop + 20, bh = ih - 40;
  const int steps = 128;
  for (int k = 0; k < steps; ++k) {
    Colour c = colourMap((k + 0.5) / steps);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_rectangle(cr, bx, by + bh - (k + 1) * bh / steps, bw, bh / steps + 0.6);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_rectangle(cr, bx, by, bw, bh);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  double barStep = niceNumber(colourTop / 5);
  for (double m = 0; m <= colourTop * (1 + 1e-9); m += barStep) {
    double y = by + bh - m / colourTop * bh;
    cairo_move_to(cr, bx + bw, y);
    cairo_line_to(cr, bx + bw + 4, y);
    cairo_stroke(cr);
    text(cr, label(m), bx + bw + 7, y, 0, 0.5);
  }
  cairo_set_font_size(cr, 13);
  text(cr, "|d| (px)", bx + bw / 2, by - 8, 0.5, 1);

  // Reference arrow and legend, below the image on the right.
  double legendY = kTop + ih + 62;
  if (median > 0) {
    double reference = niceNumber(median);
    double len = reference * arrowScale * s;
    double x0 = kLeft + iw - len - 70;
    arrow(cr, x0, legendY, len, 0, colourMap(reference / colourTop), lineWidth);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, label(reference) + " px", x0 + len + 8, legendY, 0, 0.5);
  }
  cross(cr, kLeft + 10, legendY, 5);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, "rejected window", kLeft + 22, legendY, 0, 0.5);
}

} // namespace

PlotLayout plotLayout(const Image& image, const Field& field, const PlotOptions& options) {
  return layout(image, field, options).shown;
}

PlotSize plotSize(const Image& im) {
  double s = imageScale(im);
  return {static_cast<int>(std::ceil(kLeft + im.cols * s + kRight)),
          static_cast<int>(std::ceil(kTop + im.rows * s + kBottom))};
}

std::string renderPlot(const Image& image, const Field& field, const std::string& title,
                       Format format, const PlotOptions& options) {
  PlotSize size = plotSize(image);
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
    ContextPtr cr(cairo_create(surface.get()), cairo_destroy);
    draw(cr.get(), image, field, title, options);
    check(cairo_status(cr.get()));
  }
  if (format == Format::Png)
    check(cairo_surface_write_to_png_stream(surface.get(), collect, &bytes));
  else {
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()));
  }
  return bytes;
}

} // namespace tavlo
