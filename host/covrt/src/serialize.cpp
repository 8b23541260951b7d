// The host value of a coverage record: the layout documented in covrt/covrt.h.
#include <array>
#include <memory>
#include <string>

#include "instance_data.hpp"
#include "vy/vy.h"

namespace covrt {
namespace {

struct ValueDeleter {
  void operator()(vyArray* v) const { vyDestroyArray(v); }
};
using Owned = std::unique_ptr<vyArray, ValueDeleter>;

// A struct array whose fields are filled element by element; each field value passes to the
// structure as it is set.
class StructArray {
public:
  template <size_t N>
  StructArray(size_t count, const std::array<const char*, N>& fields)
      : value_(zelrtCreateStructMatrix(1, static_cast<int32_t>(count), static_cast<int32_t>(N),
                                       const_cast<const char**>(fields.data()))) {
    if (!value_) {
      throw std::bad_alloc();
    }
  }
  void set(size_t index, const char* field, Owned value) {
    if (!value) {
      throw std::bad_alloc();
    }
    zelrtSetField(value_.get(), static_cast<int32_t>(index), field, value.get());
    value.release();
  }
  void number(size_t index, const char* field, double x) {
    set(index, field, Owned(zelrtVyCreateDoubleScalar(x)));
  }
  void text(size_t index, const char* field, const std::string& s) {
    set(index, field, Owned(zelrtVyCreateString(s.c_str())));
  }
  Owned take() { return std::move(value_); }

private:
  Owned value_;
};

double count(uint64_t n) {
  return static_cast<double>(n);
}

Owned functions(const FileCoverage& f) {
  StructArray a(f.functions.size(), std::array{"name", "start", "end", "entries"});
  for (size_t i = 0; i < f.functions.size(); ++i) {
    const FunctionPoint& p = f.functions[i];
    a.text(i, "name", p.name);
    a.number(i, "start", p.start);
    a.number(i, "end", p.end);
    a.number(i, "entries", count(p.entries));
  }
  return a.take();
}

Owned blocks(const FileCoverage& f) {
  StructArray a(f.blocks.size(), std::array{"start", "end", "entries"});
  for (size_t i = 0; i < f.blocks.size(); ++i) {
    const BlockPoint& p = f.blocks[i];
    a.number(i, "start", p.start);
    a.number(i, "end", p.end);
    a.number(i, "entries", count(p.entries));
  }
  return a.take();
}

Owned ifs(const FileCoverage& f) {
  StructArray a(f.ifs.size(), std::array{"if", "cond_end", "else", "end", "true", "false"});
  for (size_t i = 0; i < f.ifs.size(); ++i) {
    const IfPoint& p = f.ifs[i];
    a.number(i, "if", p.ifPos);
    a.number(i, "cond_end", p.condEnd);
    a.number(i, "else", p.elsePos);
    a.number(i, "end", p.end);
    a.number(i, "true", count(p.trueCount));
    a.number(i, "false", count(p.falseCount));
  }
  return a.take();
}

Owned conditions(const FileCoverage& f) {
  StructArray a(f.conditions.size(), std::array{"start", "end", "true", "false"});
  for (size_t i = 0; i < f.conditions.size(); ++i) {
    const ConditionPoint& p = f.conditions[i];
    a.number(i, "start", p.start);
    a.number(i, "end", p.end);
    a.number(i, "true", count(p.trueCount));
    a.number(i, "false", count(p.falseCount));
  }
  return a.take();
}

Owned mcdc(const FileCoverage& f) {
  StructArray a(f.mcdc.size(), std::array{"start", "end", "true", "false"});
  for (size_t i = 0; i < f.mcdc.size(); ++i) {
    const McdcPoint& p = f.mcdc[i];
    a.number(i, "start", p.start);
    a.number(i, "end", p.end);
    a.number(i, "true", count(p.trueCount));
    a.number(i, "false", count(p.falseCount));
  }
  return a.take();
}

Owned loops(const FileCoverage& f) {
  StructArray a(f.loops.size(), std::array{"for", "header_end", "end", "passes", "exits"});
  for (size_t i = 0; i < f.loops.size(); ++i) {
    const LoopPoint& p = f.loops[i];
    a.number(i, "for", p.forPos);
    a.number(i, "header_end", p.headerEnd);
    a.number(i, "end", p.end);
    a.number(i, "passes", count(p.passes));
    a.number(i, "exits", count(p.exits));
  }
  return a.take();
}

// The unit a file stands for: its first function carries the file's name.
std::string unitName(const FileCoverage& f) {
  if (!f.functions.empty() && !f.functions.front().name.empty()) {
    return f.functions.front().name;
  }
  std::string stem = f.path.substr(f.path.find_last_of('/') + 1);
  return stem.substr(0, stem.find('.'));
}

} // namespace
} // namespace covrt

extern "C" vyArray* covrtSerializeInstanceData(covrtInstance* inst) {
  using namespace covrt;
  const std::vector<FileCoverage> files = snapshot(inst);
  StructArray list(files.size(), std::array{"file", "name", "path", "functions", "blocks", "ifs",
                                            "conditions", "mcdc", "loops"});
  for (size_t i = 0; i < files.size(); ++i) {
    const FileCoverage& f = files[i];
    list.number(i, "file", f.file);
    list.text(i, "name", unitName(f));
    list.text(i, "path", f.path);
    list.set(i, "functions", functions(f));
    list.set(i, "blocks", blocks(f));
    list.set(i, "ifs", ifs(f));
    list.set(i, "conditions", conditions(f));
    list.set(i, "mcdc", mcdc(f));
    list.set(i, "loops", loops(f));
  }
  StructArray top(1, std::array{"files"});
  top.set(0, "files", list.take());
  return top.take().release();
}
