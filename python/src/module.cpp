// tavlo._core: the library behind the Python package. Every call into the analysis goes
// through the process's Session (one call at a time, interruptible); the rest is conversion.
#include <chrono>
#include <csignal>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <unistd.h>

#include <dlfcn.h>

#include "errors.hpp"
#include "field_data.hpp"
#include "images.hpp"
#include "libtavlo/analyzer.hpp"
#include "libtavlo/batch.hpp"
#include "libtavlo/extension_info.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/locations.hpp"
#include "libtavlo/output_set.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/progress.hpp"
#include "libtavlo/synth.hpp"
#include "libtavlo/whole.hpp"
#include "options.hpp"
#include "session.hpp"

namespace py = pybind11;

namespace tavlo::python {
namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void warnNotes(const std::vector<std::string>& notes) {
  if (notes.empty())
    return;
  py::object category = py::module_::import("tavlo._errors").attr("ImageNote");
  for (const std::string& n : notes)
    if (PyErr_WarnEx(category.ptr(), n.c_str(), 2) != 0)
      throw py::error_already_set();
}

std::string shapeText(std::size_t rows, std::size_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

FieldData analyze(py::handle im1, py::handle im2, const py::dict& options, py::handle jobs) {
  AnalysisRequest request = parseAnalysisOptions(options, "analyze");
  // The tiles of a large image are what jobs spread over worker processes.
  const int workers = parseJobs(jobs);
  ImageInput first(im1, "im1"), second(im2, "im2");

  auto start = std::chrono::steady_clock::now();
  {
    py::gil_scoped_release nogil;
    first.read(request.read);
    second.read(request.read);
  }
  const double readSeconds = secondsSince(start);
  const int imageRows = static_cast<int>(first.rows()), imageCols = static_cast<int>(first.cols());
  try {
    first.crop(request.crop);
    second.crop(request.crop);
  } catch (const IoError& e) {
    throwValueError(plainMessage(e)); // a crop that does not fit is a bad argument
  }
  warnNotes(first.notes());
  warnNotes(second.notes());
  if (first.rows() != second.rows() || first.cols() != second.cols())
    throwValueError("im1 and im2 differ in size: " + shapeText(first.rows(), first.cols()) +
                    " and " + shapeText(second.rows(), second.cols()) + " (rows x columns)");

  Session& session = Session::current();
  std::optional<Field> field;
  double analysisSeconds = 0;
  std::vector<std::pair<std::string, double>> passParameters;
  // The region of the images read that was analysed: all of them, or the crop.
  const FrameCrop region =
      request.crop.enabled
          ? FrameCrop{true, request.crop.row, request.crop.col, static_cast<int>(first.rows()),
                      static_cast<int>(first.cols())}
          : FrameCrop{false, 1, 1, imageRows, imageCols};
  if (const std::optional<PassRun> passRun = request.passRun()) {
    // Multi-pass, as `tavlo analyze --passes`: every pass covers the images with its own frames,
    // in this process.
    const Image a = first.image(), b = second.image();
    session.run([&] {
      auto t = std::chrono::steady_clock::now();
      RegionPassResult r =
          analyzeRegionWithPasses(session.analyzer(), a, b, region, request.parameters, *passRun);
      field = std::move(r.field);
      passParameters = std::move(r.record);
      analysisSeconds = secondsSince(t);
    });
  } else if (first.rows() == kFrameRows && first.cols() == kFrameCols && !request.crop.enabled) {
    session.run([&] {
      Analyzer& analyzer = session.analyzer();
      auto t = std::chrono::steady_clock::now();
      field = analyzer.analyze(first.value(), second.value(), request.parameters);
      analysisSeconds = secondsSince(t);
    });
  } else {
    // Any other size, or a region of larger images, goes through the tiles as in the program,
    // with positions in the coordinates of the images as given.
    LoadedPair pair;
    pair.images =
        SharedImages::create(static_cast<int>(first.rows()), static_cast<int>(first.cols()));
    pair.images.store(0, first.image(), {});
    pair.images.store(1, second.image(), {});
    pair.images.seal();
    pair.cropped = request.crop.enabled;
    pair.region = region;
    pair.imageRows = imageRows;
    pair.imageCols = imageCols;
    session.run([&] {
      // One process: this session's extension. Several: each worker loads its own after the
      // fork, as the program's workers do.
      WholeRun run = workers > 1 ? WholeRun(extensionPath())
                                 : WholeRun([&]() -> Analyzer& { return session.analyzer(); });
      run.jobs = workers;
      auto t = std::chrono::steady_clock::now();
      field = analyzePair(pair, request.parameters, run);
      analysisSeconds = secondsSince(t);
    });
  }

  FieldData d{std::move(*field), {}, first.keep(), {}, 0};
  {
    const Image im1 = imageFromArray(d.background), im2 = imageFromArray(second.keep());
    py::gil_scoped_release nogil;
    // The images analysed are the region; the field's positions are in the images as read.
    const ImagePlace place{region.row - 1, region.col - 1, static_cast<std::size_t>(imageRows)};
    d.quality = qualityFigures(d.field, im1, im2, request.parameters, d.info.options, place);
    d.imageRows = place.imageRows;
  }
  d.info.parameters = request.parameters;
  d.info.passParameters = passParameters;
  d.info.image1 = first.label();
  d.info.image2 = second.label();
  d.info.imageRows = imageRows;
  d.info.imageCols = imageCols;
  d.info.crop = request.crop;
  for (const ImageInput* im : {&first, &second})
    if (!im->damage().empty())
      d.info.damaged.emplace_back(im->name(), im->damage());
  if (first.fromFile() || second.fromFile())
    d.info.timing.emplace_back("read_s", readSeconds);
  d.info.timing.emplace_back("analysis_s", analysisSeconds);
  return d;
}

py::array readImageArray(py::handle path, py::handle maxPixels, py::handle allowDamaged) {
  if (!isPath(path))
    throwTypeError("read_image: expected a path (str, bytes or os.PathLike); got " +
                   std::string(py::str(py::type::handle_of(path).attr("__name__"))));
  const std::string p = pathText(path);
  requireFile(p);
  py::dict limits;
  limits["max_pixels"] = maxPixels;
  limits["allow_damaged"] = allowDamaged;
  const ReadOptions options = parseAnalysisOptions(limits, "read_image").read;
  std::vector<std::string> notes;
  Image image;
  {
    py::gil_scoped_release nogil;
    image = readImage(
        p, [&](const std::string& n) { notes.push_back(n); }, options);
  }
  warnNotes(notes);
  return imageArray(std::move(image));
}

// Settings of the synthetic renderer by their Python names.
struct SynthSlot {
  const char* name;
  double ParticleSettings::*particle;
  double VortexDrift::*vortex;
};
constexpr SynthSlot kSynthSlots[] = {
    {"density", &ParticleSettings::density, nullptr},
    {"sigma", &ParticleSettings::sigma, nullptr},
    {"min_peak", &ParticleSettings::minPeak, nullptr},
    {"max_peak", &ParticleSettings::maxPeak, nullptr},
    {"background", &ParticleSettings::background, nullptr},
    {"margin", &ParticleSettings::margin, nullptr},
    {"noise", &ParticleSettings::noise, nullptr},
    {"drift_u", nullptr, &VortexDrift::driftU},
    {"drift_v", nullptr, &VortexDrift::driftV},
    {"centre_row", nullptr, &VortexDrift::centreRow},
    {"centre_col", nullptr, &VortexDrift::centreCol},
    {"core_radius", nullptr, &VortexDrift::coreRadius},
    {"vortex_peak", nullptr, &VortexDrift::vortexPeak},
};

py::dict synthDefaults() {
  const ParticleSettings p;
  const VortexDrift v;
  py::dict d;
  for (const SynthSlot& s : kSynthSlots)
    d[s.name] = s.particle ? p.*s.particle : v.*s.vortex;
  d["seed"] = p.seed;
  return d;
}

py::tuple syntheticPair(int rows, int cols, py::handle motion, const py::dict& settings) {
  if (rows < 1 || cols < 1)
    throwValueError("synthetic_pair: shape must be two positive extents; got " +
                    std::to_string(rows) + " x " + std::to_string(cols));
  ParticleSettings particles;
  VortexDrift vortex;
  for (const SynthSlot& s : kSynthSlots)
    if (settings.contains(s.name)) {
      double v = settings[s.name].cast<double>();
      (s.particle ? particles.*s.particle : vortex.*s.vortex) = v;
    }
  if (settings.contains("seed"))
    particles.seed = settings["seed"].cast<uint64_t>();

  ImagePair pair;
  if (PyCallable_Check(motion.ptr())) {
    // The renderer calls back into Python for every particle: it keeps the GIL.
    py::object fn = py::reinterpret_borrow<py::object>(motion);
    pair = renderParticlePair(
        [&](double row, double col, double& u, double& v) {
          py::tuple uv = py::tuple(fn(row, col));
          if (uv.size() != 2)
            throwValueError("synthetic_pair: motion(row, col) must return (u, v)");
          u = uv[0].cast<double>();
          v = uv[1].cast<double>();
        },
        particles, rows, cols);
  } else {
    Motion m = vortex;
    if (!motion.is_none()) {
      auto uv = motion.cast<std::pair<double, double>>();
      m = UniformShift{uv.first, uv.second};
    }
    py::gil_scoped_release nogil;
    pair = renderParticlePair(m, particles, rows, cols);
  }
  return py::make_tuple(imageArray(std::move(pair.first)), imageArray(std::move(pair.second)));
}

std::vector<std::filesystem::path> framePaths(py::handle frames) {
  std::vector<std::filesystem::path> out;
  if (isPath(frames)) {
    const std::string list = pathText(frames);
    requireFile(list);
    return readFrameList(list);
  }
  if (!PySequence_Check(frames.ptr()) && !py::hasattr(frames, "__iter__"))
    throwTypeError("frames: expected a list of image paths or the path of a frame list");
  for (py::handle f : py::iter(frames)) {
    if (!isPath(f))
      throwTypeError("frames: expected image paths; got " +
                     std::string(py::str(py::type::handle_of(f).attr("__name__"))));
    out.emplace_back(pathText(f));
  }
  return out;
}

// The pairs of a sequence, as the program plans them (natural order, double-frame files);
// warnings go to stderr as the program prints them.
std::vector<FramePair> planFrames(py::handle frames, py::handle pairing) {
  SequenceRequest request;
  request.frames = framePaths(frames);
  request.pairing = parsePairing(pairing);
  return planSequence(request, [](const std::string& w) {
    std::fprintf(stderr, "tavlo: warning: %s\n", w.c_str());
  });
}

py::list pairList(const std::vector<FramePair>& pairs) {
  py::list out;
  for (const FramePair& p : pairs)
    out.append(py::make_tuple(p.first.path.string(), p.second.path.string(), p.stem, pairLabel(p)));
  return out;
}

py::list pairFramesPy(py::handle frames, py::handle pairing) {
  return pairList(planFrames(frames, pairing));
}

// The handlers of the stop signals, put back after a batch (whose pool installs its own).
class StopSignalHandlers {
public:
  StopSignalHandlers() {
    for (std::size_t k = 0; k < std::size(kSignals); ++k)
      sigaction(kSignals[k], nullptr, &saved_[k]);
  }
  ~StopSignalHandlers() {
    // The pool's record of a stop request goes too, or later calls would see it.
    interrupt::install(nullptr);
    for (std::size_t k = 0; k < std::size(kSignals); ++k)
      sigaction(kSignals[k], &saved_[k], nullptr);
  }
  StopSignalHandlers(const StopSignalHandlers&) = delete;
  StopSignalHandlers& operator=(const StopSignalHandlers&) = delete;

private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[std::size(kSignals)]{};
};

const char* statusName(TaskResult::Status s) {
  switch (s) {
  case TaskResult::Status::Ok:
    return "ok";
  case TaskResult::Status::Failed:
    return "failed";
  case TaskResult::Status::Interrupted:
    return "interrupted";
  }
  return "?";
}

py::dict batch(py::handle frames, py::handle pairing, const std::string& out, py::handle formats,
               const py::dict& options, py::handle jobs, py::handle progress) {
  AnalysisRequest request = parseAnalysisOptions(options, "batch");
  BatchJob job;
  job.formats = parseFormats(formats);
  job.pairs = planFrames(frames, pairing);
  if (isPath(frames)) // a frame list, which no output may replace
    job.otherInputs.push_back({"frames", pathText(frames)});
  job.jobs = parseJobs(jobs);
  job.parameters = request.parameters;
  job.passes = request.passRun();
  job.crop = request.crop;
  job.read = request.read;
  job.outDir = out;
  job.extension = extensionPath();
  // Notes arise in the worker processes, which cannot reach Python: they go to stderr.
  job.note = [](const std::string& n) { std::fprintf(stderr, "tavlo: note: %s\n", n.c_str()); };

  const bool callback = PyCallable_Check(progress.ptr());
  const bool bar = !callback && PyObject_IsTrue(progress.ptr()) == 1;
  std::optional<Progress> shown;
  if (bar)
    shown.emplace(job.pairs.size(), ::isatty(STDERR_FILENO) != 0);
  std::size_t finished = 0;
  std::atomic<bool> stopWanted{false};

  BatchEvents events;
  events.onPair = [&](std::size_t k, const TaskResult& r, const PairReport*) {
    ++finished;
    const bool ok = r.status == TaskResult::Status::Ok;
    if (shown)
      shown->finished(pairLabel(job.pairs[k]), ok, r.message);
    if (callback) {
      py::gil_scoped_acquire gil;
      try {
        progress(finished, job.pairs.size(), pairLabel(job.pairs[k]), ok, r.message);
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("tavlo.batch progress callback");
      }
    }
  };
  // The pool stops on a stop signal; a KeyboardInterrupt that Python saw (one that came without
  // a signal, or before the pool's handlers were in place) is handed to it as one.
  events.onTick = [&] {
    if (stopWanted.exchange(false))
      ::raise(SIGINT);
    if (shown)
      shown->tick();
  };

  BatchOutcome outcome;
  {
    StopSignalHandlers restore;
    Session::current().run([&] { outcome = runBatch(job, events); }, [&] { stopWanted = true; });
  }
  if (shown)
    shown->close();
  if (outcome.interrupted) {
    // A stop signal the pool took in Python's place: raised again now that Python's handlers
    // are back, so Ctrl-C is a KeyboardInterrupt and SIGTERM does what it does in Python.
    ::raise(outcome.signal ? outcome.signal : SIGINT);
    if (PyErr_CheckSignals() != 0)
      throw py::error_already_set();
    throw Interrupted(outcome.signal ? outcome.signal : SIGINT);
  }
  if (!outcome.startFailure.empty())
    throw IoError(outcome.startFailure);

  py::list results;
  for (const auto& r : outcome.results)
    results.append(r ? py::object(py::make_tuple(statusName(r->status), r->message))
                     : py::object(py::none()));
  py::dict d;
  d["pairs"] = pairList(job.pairs);
  d["results"] = results;
  d["workers"] = outcome.workers;
  return d;
}

// One pair of a sequence, analyzed in this process (a Dask worker) and rendered, not written:
// ("ok", [(file name, bytes), ...]) or ("failed", report) for an error of the pair itself.
py::tuple renderPairPy(const std::string& first, const std::string& second, const std::string& stem,
                       py::handle formats, const py::dict& options) {
  AnalysisRequest request = parseAnalysisOptions(options, "analyze_sequence");
  BatchJob job;
  job.formats = parseFormats(formats);
  job.parameters = request.parameters;
  job.passes = request.passRun();
  job.crop = request.crop;
  job.read = request.read;
  std::vector<std::string> notes;
  job.note = [&](const std::string& n) { notes.push_back(n); };
  const FramePair pair{FrameRef{first}, FrameRef{second}, stem};

  Session& session = Session::current();
  std::vector<PairOutput> outputs;
  std::string failure;
  session.run([&] {
    try {
      outputs = renderPair(job, pair, [&]() -> Analyzer& { return session.analyzer(); });
    } catch (const Interrupted&) {
      throw;
    } catch (const ProgramError& e) {
      failure = formatReport(e);
    }
  });
  warnNotes(notes);
  if (!failure.empty())
    return py::make_tuple("failed", failure);
  py::list files;
  for (PairOutput& o : outputs)
    files.append(py::make_tuple(o.name.string(), py::bytes(o.bytes)));
  return py::make_tuple("ok", files);
}

void writePairOutputsPy(const std::string& dir, const py::list& outputs) {
  std::vector<PairOutput> files;
  for (py::handle o : outputs) {
    auto t = o.cast<py::tuple>();
    files.push_back({t[0].cast<std::string>(), t[1].cast<std::string>()});
  }
  py::gil_scoped_release nogil;
  writePairOutputs(dir, files);
}

std::string extensionInfoText() {
  std::string text;
  Session& session = Session::current();
  session.run([&] { text = extensionInfoJson(session.analyzer()).dump(); });
  return text;
}

// The directory of this module's own file: the companion files are found from there.
std::filesystem::path moduleDirectory() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&moduleDirectory), &info) == 0 || !info.dli_fname)
    return programDirectory();
  return std::filesystem::absolute(info.dli_fname).parent_path();
}

} // namespace
} // namespace tavlo::python

PYBIND11_MODULE(_core, m) {
  using namespace tavlo;
  using namespace tavlo::python;
  m.doc() = "The compiled part of the tavlo package; use the functions of tavlo itself.";

  // Installed, the companion files are in the tree's library directory; in a build tree they
  // are in the build root, two levels up.
  const std::filesystem::path here = moduleDirectory();
  setCompanionDirectories({here / TAVLO_COMPANION_DIR, here / ".." / ".."});

  registerTranslators();
  bindFieldData(m);

  m.attr("__version__") = TAVLO_VERSION;
  m.def("analyze", &analyze, py::arg("im1"), py::arg("im2"), py::arg("options"),
        py::arg("jobs") = py::none());
  m.def("option_defaults", &optionDefaults);
  m.def(
      "check_options",
      [](const py::dict& options, const std::string& function) {
        (void)parseAnalysisOptions(options, function);
      },
      py::arg("options"), py::arg("function"));
  m.def("load_extension", [] {
    Session& session = Session::current();
    session.run([&] { (void)session.analyzer(); });
  });
  m.def("read_image", &readImageArray, py::arg("path"), py::arg("max_pixels"),
        py::arg("allow_damaged"));
  m.def("synthetic_defaults", &synthDefaults);
  m.def("synthetic_pair", &syntheticPair, py::arg("rows"), py::arg("cols"), py::arg("motion"),
        py::arg("settings"));
  m.def("batch", &batch, py::arg("frames"), py::arg("pairing"), py::arg("out"), py::arg("formats"),
        py::arg("options"), py::arg("jobs"), py::arg("progress"));
  m.def("pair_frames", &pairFramesPy, py::arg("frames"), py::arg("pairing"));
  m.def("check_formats", [](py::handle f) {
    std::vector<std::string> names;
    for (Format x : parseFormats(f))
      names.push_back(formatInfo(x).name);
    return names;
  });
  m.def("render_pair", &renderPairPy, py::arg("first"), py::arg("second"), py::arg("stem"),
        py::arg("formats"), py::arg("options"));
  m.def("write_pair_outputs", &writePairOutputsPy, py::arg("dir"), py::arg("outputs"));
  m.def("prepare_output_dir", [](const std::string& dir) { prepareOutputDirectory(dir); });
  m.def("extension_path", [] { return extensionPath().string(); });
  m.def("extension_info", &extensionInfoText);
  m.def("format_names", [] {
    py::list out;
    for (const FormatInfo& f : formats())
      out.append(py::make_tuple(f.name, f.extension, f.plot));
    return out;
  });

  py::class_<Progress>(m, "Progress")
      .def(py::init([](std::size_t total) {
             return std::make_unique<Progress>(total, ::isatty(STDERR_FILENO) != 0);
           }),
           py::arg("total"))
      .def("finished", &Progress::finished)
      .def("tick", &Progress::tick)
      .def("close", &Progress::close)
      .def_property_readonly("elapsed", &Progress::elapsedSeconds);
}
