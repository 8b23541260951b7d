// Registration, logging and release of coverage points. Logging runs inside the analysis' window
// loops, so its normal path is a few tests (record set, file registered and started, point in
// range) and one counter increment; the test hooks sit behind a single flag that is clear unless
// a hook is installed.
#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "covrt/testing.hpp"
#include "instance_data.hpp"

namespace covrt {
namespace {

// Keeps per-file vectors of points behind the caller's record and finds them by file number and
// point index. covrtScriptInit sizes a file's vectors, the other registration calls fill in
// positions, and covrtScriptStart opens the file for counting; log calls before that are dropped.
// Each logging call goes straight to count, or through hookedLog when a test hook is active. The
// hooks are shared by the whole process, while counters belong to one record; neither the counters
// nor the observers are locked, so callers must not log to one record from two threads at once.
std::atomic<bool> g_passThrough{false};
std::function<void(const LogEvent&)> g_logObserver;
// Not part of g_hooked: registration is no hot path and tests this observer directly.
std::function<void(const RegistrationCall&)> g_registrationObserver;
// True when either logging hook is active: the one flag the logging operations read first.
std::atomic<bool> g_hooked{false};

// Has to run after every change to g_passThrough or g_logObserver, otherwise the logging calls
// keep taking the path chosen before the change.
void refreshHooked() {
  g_hooked.store(g_passThrough.load(std::memory_order_relaxed) || g_logObserver != nullptr,
                 std::memory_order_relaxed);
}

// Runs before the callers validate anything, so the observer also sees calls that are then
// ignored, such as those on a zero record.
void noteRegistration(const char* op, const char* text, std::initializer_list<int32_t> ints) {
  if (g_registrationObserver) {
    g_registrationObserver(
        RegistrationCall{op, text != nullptr ? text : "", std::vector<int32_t>(ints)});
  }
}

// The file being registered, or null when the record is zero or the file was never sized.
FileCoverage* registeringFile(covrtInstance* inst, int32_t file) {
  // The sign is tested before the cast, since a negative number would turn into a huge index.
  if (inst == nullptr || *inst == nullptr || file < 0 ||
      static_cast<size_t>(file) >= (*inst)->files.size()) {
    return nullptr;
  }
  FileCoverage& f = (*inst)->files[static_cast<size_t>(file)];
  // Growing the vector for a high file number leaves default slots below it with file -1. If file
  // 2 is registered first, slots 0 and 1 exist but count as unregistered.
  return f.file >= 0 ? &f : nullptr;
}

// The file to count into: registered and started.
inline FileCoverage* loggingFile(covrtInstance* inst, int32_t file) {
  if (inst == nullptr) {
    return nullptr;
  }
  covrtInstanceData* d = *inst;
  // Going through uint32_t lets one comparison reject negative and too large numbers alike: -1
  // becomes 4294967295, which is past the end.
  if (d == nullptr || static_cast<size_t>(static_cast<uint32_t>(file)) >= d->files.size()) {
    return nullptr;
  }
  FileCoverage& f = d->files[static_cast<uint32_t>(file)];
  // Testing started is enough, because covrtScriptStart sets it only on a registered file and a
  // default slot has it false.
  return f.started ? &f : nullptr;
}

// Bounds-checked lookup with the same unsigned cast as loggingFile. The pointer holds only until
// covrtScriptInit next replaces the file or grows the file list.
template <class Point> inline Point* at(std::vector<Point>& points, int32_t index) {
  return static_cast<size_t>(static_cast<uint32_t>(index)) < points.size()
             ? &points[static_cast<uint32_t>(index)]
             : nullptr;
}

// Treats a negative count as zero. Cast directly, -1 would ask resize for more than a vector can
// hold, and the resulting std::length_error would get past the std::bad_alloc handler in
// covrtScriptInit.
size_t countOf(int32_t n) {
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Counts one logged point: an increment when the file is started and the point registered.
inline void count(LogOp op, covrtInstance* inst, int32_t file, int32_t point, int32_t value) {
  FileCoverage* f = loggingFile(inst, file);
  if (f == nullptr) {
    return;
  }
  // Functions and blocks ignore value. For the other kinds any nonzero value takes the first
  // counter, so 5 counts as true just as 1 does.
  switch (op) {
  case LogOp::Fcn:
    if (FunctionPoint* p = at(f->functions, point)) {
      ++p->entries;
    }
    break;
  case LogOp::BasicBlock:
    if (BlockPoint* p = at(f->blocks, point)) {
      ++p->entries;
    }
    break;
  case LogOp::If:
    if (IfPoint* p = at(f->ifs, point)) {
      ++(value != 0 ? p->trueCount : p->falseCount);
    }
    break;
  case LogOp::Cond:
    if (ConditionPoint* p = at(f->conditions, point)) {
      ++(value != 0 ? p->trueCount : p->falseCount);
    }
    break;
  case LogOp::Mcdc:
    if (McdcPoint* p = at(f->mcdc, point)) {
      ++(value != 0 ? p->trueCount : p->falseCount);
    }
    break;
  case LogOp::For:
    if (LoopPoint* p = at(f->loops, point)) {
      // Loops log nonzero for a pass and zero for leaving: the values 1, 1, 1, 0 give three passes
      // and one exit.
      ++(value != 0 ? p->passes : p->exits);
    }
    break;
  }
}

// A logging operation while a test hook is installed: out of line, so that the normal path
// stays a leaf. Returns the pass-through value.
[[gnu::noinline]] int32_t hookedLog(LogOp op, covrtInstance* inst, int32_t file, int32_t point,
                                    int32_t value) {
  // Tested first, so in pass-through mode neither the observer nor the counters learn of the call.
  if (g_passThrough.load(std::memory_order_relaxed)) {
    return value;
  }
  // The observer runs before the lookup in count, so it also receives events for unregistered
  // files or points, and a snapshot taken inside it lacks the current event.
  if (g_logObserver) {
    g_logObserver(LogEvent{op, file, point, value});
  }
  count(op, inst, file, point, value);
  return value;
}

} // namespace

void setLoggingMode(LoggingMode mode) {
  g_passThrough.store(mode == LoggingMode::PassThrough, std::memory_order_relaxed);
  refreshHooked();
}

LoggingMode loggingMode() {
  return g_passThrough.load(std::memory_order_relaxed) ? LoggingMode::PassThrough
                                                       : LoggingMode::Normal;
}

// An empty function removes the observer; the refresh then clears g_hooked unless pass-through
// mode still needs it.
void setLogObserver(std::function<void(const LogEvent&)> observer) {
  g_logObserver = std::move(observer);
  refreshHooked();
}

void setRegistrationObserver(std::function<void(const RegistrationCall&)> observer) {
  g_registrationObserver = std::move(observer);
}

// Copies the points, so later logging does not alter the result. Unregistered slots are skipped,
// which means an index here is not a file number: with files 0 and 2 registered, element 1 is file
// 2.
std::vector<FileCoverage> snapshot(const covrtInstance* inst) {
  std::vector<FileCoverage> out;
  if (inst == nullptr || *inst == nullptr) {
    return out;
  }
  for (const FileCoverage& f : (*inst)->files) {
    if (f.file >= 0) {
      out.push_back(f);
    }
  }
  return out;
}

ScopedLogTrace::ScopedLogTrace() {
  setLogObserver([this](const LogEvent& e) { events_.push_back(e); });
}
// Empties the single observer slot instead of restoring an earlier observer, so traces must not
// overlap. The lambda holds this, and must be gone before events_ is destroyed.
ScopedLogTrace::~ScopedLogTrace() {
  setLogObserver(nullptr);
}

ScopedRegistrationLog::ScopedRegistrationLog() {
  setRegistrationObserver([this](const RegistrationCall& c) { calls_.push_back(c); });
}
ScopedRegistrationLog::~ScopedRegistrationLog() {
  setRegistrationObserver(nullptr);
}

} // namespace covrt

using covrt::FileCoverage;
using covrt::LogOp;

extern "C" {

void covrtAllocateInstanceData(covrtInstance* inst) {
  covrt::noteRegistration("covrtAllocateInstanceData", nullptr, {});
  if (inst == nullptr || *inst != nullptr) {
    return;
  }
  // Ownership passes to the caller's record as a raw pointer, which covrtFreeInstanceData later
  // takes back.
  try {
    *inst = std::make_unique<covrtInstanceData>().release();
  } catch (const std::bad_alloc&) {
    // The record stays zero: nothing is registered and logging only passes values through.
  }
}

// Registers a file or replaces its earlier registration. Replacing drops all counts and positions
// and clears started, so the position calls and covrtScriptStart have to follow again.
void covrtScriptInit(covrtInstance* inst, const char* path, int32_t file, int32_t nFcn,
                     int32_t nBlock, int32_t nIf, int32_t nSwitch, int32_t nWhile, int32_t nCase,
                     int32_t nFor, int32_t nParfor, int32_t nCond, int32_t nMcdc) {
  covrt::noteRegistration(
      "covrtScriptInit", path,
      {file, nFcn, nBlock, nIf, nSwitch, nWhile, nCase, nFor, nParfor, nCond, nMcdc});
  if (inst == nullptr || *inst == nullptr || file < 0) {
    return;
  }
  covrtInstanceData& d = **inst;
  // Registration must never throw into the module: without memory the file stays unregistered.
  try {
    // Only ever grows, so files may be registered in any order.
    if (d.files.size() <= static_cast<size_t>(file)) {
      d.files.resize(static_cast<size_t>(file) + 1);
    }
    // Built aside and moved in once complete, so running out of memory halfway cannot leave a file
    // with only some of its points sized.
    FileCoverage f;
    f.file = file;
    f.path = path != nullptr ? path : "";
    f.switches = nSwitch;
    f.whiles = nWhile;
    f.cases = nCase;
    f.parfors = nParfor;
    f.functions.resize(covrt::countOf(nFcn));
    f.blocks.resize(covrt::countOf(nBlock));
    f.ifs.resize(covrt::countOf(nIf));
    f.loops.resize(covrt::countOf(nFor));
    f.conditions.resize(covrt::countOf(nCond));
    f.mcdc.resize(covrt::countOf(nMcdc));
    d.files[static_cast<size_t>(file)] = std::move(f);
  } catch (const std::bad_alloc&) {
    // The slot is missing if growing the list itself failed. Otherwise it is reset to file -1,
    // which also discards any earlier registration of that number.
    if (static_cast<size_t>(file) < d.files.size()) {
      d.files[static_cast<size_t>(file)] = FileCoverage{};
    }
  }
}

void covrtFcnInit(covrtInstance* inst, int32_t file, int32_t fcn, const char* name, int32_t start,
                  int32_t bodyStart, int32_t end) {
  covrt::noteRegistration("covrtFcnInit", name, {file, fcn, start, bodyStart, end});
  if (FileCoverage* f = covrt::registeringFile(inst, file)) {
    if (covrt::FunctionPoint* p = covrt::at(f->functions, fcn)) {
      try {
        p->name = name != nullptr ? name : "";
      } catch (const std::bad_alloc&) {
        // Losing the name does not cost the point: its positions are still stored and its entries
        // still counted.
        p->name.clear();
      }
      p->start = start;
      p->bodyStart = bodyStart;
      p->end = end;
    }
  }
}

void covrtBasicBlockInit(covrtInstance* inst, int32_t file, int32_t block, int32_t start,
                         int32_t middle, int32_t end) {
  covrt::noteRegistration("covrtBasicBlockInit", nullptr, {file, block, start, middle, end});
  if (FileCoverage* f = covrt::registeringFile(inst, file)) {
    // An index outside the count given to covrtScriptInit finds no slot and the call has no
    // effect; the other position calls behave the same way.
    if (covrt::BlockPoint* p = covrt::at(f->blocks, block)) {
      p->start = start;
      p->middle = middle;
      p->end = end;
    }
  }
}

void covrtIfInit(covrtInstance* inst, int32_t file, int32_t ifNo, int32_t ifPos, int32_t condEnd,
                 int32_t elsePos, int32_t end) {
  covrt::noteRegistration("covrtIfInit", nullptr, {file, ifNo, ifPos, condEnd, elsePos, end});
  if (FileCoverage* f = covrt::registeringFile(inst, file)) {
    if (covrt::IfPoint* p = covrt::at(f->ifs, ifNo)) {
      p->ifPos = ifPos;
      p->condEnd = condEnd;
      p->elsePos = elsePos;
      p->end = end;
    }
  }
}

// Fills one decision and also the positions of its conditions, which have no registration call of
// their own.
void covrtMcdcInit(covrtInstance* inst, int32_t file, int32_t set, int32_t start, int32_t end,
                   int32_t nCond, int32_t firstCond, const int32_t* condStarts,
                   const int32_t* condEnds, int32_t exprLen, const int32_t* expr) {
  if (covrt::g_registrationObserver) {
    // Arrays are expanded where they stand in the argument list.
    std::vector<int32_t> ints{file, set, start, end, nCond, firstCond};
    // A null array adds nothing, while nCond and exprLen are still recorded. With two conditions
    // and three expression entries the full record has 6 + 2 + 2 + 1 + 3 = 14 numbers.
    for (int32_t k = 0; k < nCond && condStarts != nullptr; ++k) {
      ints.push_back(condStarts[k]);
    }
    for (int32_t k = 0; k < nCond && condEnds != nullptr; ++k) {
      ints.push_back(condEnds[k]);
    }
    ints.push_back(exprLen);
    for (int32_t k = 0; k < exprLen && expr != nullptr; ++k) {
      ints.push_back(expr[k]);
    }
    covrt::g_registrationObserver(covrt::RegistrationCall{"covrtMcdcInit", "", std::move(ints)});
  }
  FileCoverage* f = covrt::registeringFile(inst, file);
  if (f == nullptr) {
    return;
  }
  covrt::McdcPoint* p = covrt::at(f->mcdc, set);
  if (p == nullptr) {
    return;
  }
  p->start = start;
  p->end = end;
  p->firstCondition = firstCond;
  p->conditionCount = nCond;
  try {
    // A null expr or a length of zero or less gives an empty range, so nothing is read through the
    // pointer.
    p->expression.assign(expr, expr + (expr != nullptr && exprLen > 0 ? exprLen : 0));
  } catch (const std::bad_alloc&) {
    p->expression.clear();
  }
  // Conditions are numbered across the file, not per decision: firstCond 3 with nCond 2 fills
  // conditions 3 and 4. Those beyond the registered count are skipped.
  for (int32_t k = 0; k < nCond; ++k) {
    if (covrt::ConditionPoint* c = covrt::at(f->conditions, firstCond + k)) {
      c->start = condStarts != nullptr ? condStarts[k] : -1;
      c->end = condEnds != nullptr ? condEnds[k] : -1;
    }
  }
}

void covrtForInit(covrtInstance* inst, int32_t file, int32_t loop, int32_t forPos,
                  int32_t headerEnd, int32_t end) {
  covrt::noteRegistration("covrtForInit", nullptr, {file, loop, forPos, headerEnd, end});
  if (FileCoverage* f = covrt::registeringFile(inst, file)) {
    if (covrt::LoopPoint* p = covrt::at(f->loops, loop)) {
      p->forPos = forPos;
      p->headerEnd = headerEnd;
      p->end = end;
    }
  }
}

// Has no effect unless covrtScriptInit succeeded for the file first.
void covrtScriptStart(covrtInstance* inst, int32_t file) {
  covrt::noteRegistration("covrtScriptStart", nullptr, {file});
  if (FileCoverage* f = covrt::registeringFile(inst, file)) {
    f->started = true;
  }
}

// The final 0 only fills the value argument, which this kind of point does not use.
void covrtLogFcn(covrtInstance* inst, int32_t file, int32_t fcn) {
  if (covrt::g_hooked.load(std::memory_order_relaxed)) {
    covrt::hookedLog(LogOp::Fcn, inst, file, fcn, 0);
    return;
  }
  covrt::count(LogOp::Fcn, inst, file, fcn, 0);
}

void covrtLogBasicBlock(covrtInstance* inst, int32_t file, int32_t block) {
  if (covrt::g_hooked.load(std::memory_order_relaxed)) {
    covrt::hookedLog(LogOp::BasicBlock, inst, file, block, 0);
    return;
  }
  covrt::count(LogOp::BasicBlock, inst, file, block, 0);
}

int32_t covrtLogIf(covrtInstance* inst, int32_t file, int32_t /*zero*/, int32_t ifNo,
                   int32_t outcome) {
  if (covrt::g_hooked.load(std::memory_order_relaxed)) {
    return covrt::hookedLog(LogOp::If, inst, file, ifNo, outcome);
  }
  covrt::count(LogOp::If, inst, file, ifNo, outcome);
  return outcome;
}

// cond is the file-wide number, the same one covrtMcdcInit reaches as firstCond + k.
int32_t covrtLogCond(covrtInstance* inst, int32_t file, int32_t /*zero*/, int32_t cond,
                     int32_t value) {
  if (covrt::g_hooked.load(std::memory_order_relaxed)) {
    return covrt::hookedLog(LogOp::Cond, inst, file, cond, value);
  }
  covrt::count(LogOp::Cond, inst, file, cond, value);
  return value;
}

// Counts the outcome of the whole decision only; its conditions are counted separately through
// covrtLogCond.
int32_t covrtLogMcdc(covrtInstance* inst, int32_t file, int32_t /*zero*/, int32_t set,
                     int32_t outcome) {
  if (covrt::g_hooked.load(std::memory_order_relaxed)) {
    return covrt::hookedLog(LogOp::Mcdc, inst, file, set, outcome);
  }
  covrt::count(LogOp::Mcdc, inst, file, set, outcome);
  return outcome;
}

void covrtLogFor(covrtInstance* inst, int32_t file, int32_t /*zero*/, int32_t loop, int32_t start) {
  if (covrt::g_hooked.load(std::memory_order_relaxed)) {
    covrt::hookedLog(LogOp::For, inst, file, loop, start);
    return;
  }
  covrt::count(LogOp::For, inst, file, loop, start);
}

// Counts calls without knowing which file each one releases. With two files registered, the first
// call only raises the count and the second frees the data.
void covrtFreeInstanceData(covrtInstance* inst) {
  if (inst == nullptr || *inst == nullptr) {
    return;
  }
  covrtInstanceData* d = *inst;
  d->releasedFiles += 1;
  // The minimum of 1 lets a single call free a record that was allocated but never had a file
  // registered.
  if (d->releasedFiles >= std::max(covrt::detail::registeredFileCount(*d), 1)) {
    // Deletes the data on leaving the block, after the record is zeroed, so further calls return
    // at the first test.
    std::unique_ptr<covrtInstanceData> owned(d);
    *inst = nullptr;
  }
}

} // extern "C"
