// The host value of a coverage record: the layout documented in covrt/covrt.h.
#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "instance_data.hpp"
#include "vy/value.hpp"
#include "zelrt/zelrt.h"

namespace covrt {
namespace {

using vy::Value;

// A struct array whose fields are filled element by element; each field value passes to the
// structure as it is set. Built with the value library's C++ API, which throws when memory runs
// out, so that everything made so far is released on the way out.
class StructArray {
public:
  template <size_t N>
  StructArray(size_t count, const std::array<const char*, N>& fields)
      : value_(Value::structure(1, count, std::vector<std::string>(fields.begin(), fields.end()))) {
  }
  void set(size_t index, const char* field, Value value) {
    value_.setField(index, field, std::move(value));
  }
  void number(size_t index, const char* field, double x) { set(index, field, Value::scalar(x)); }
  void text(size_t index, const char* field, const std::string& s) {
    set(index, field, Value::string(s));
  }
  Value take() { return std::move(value_); }

private:
  Value value_;
};

double count(uint64_t n) {
  return static_cast<double>(n);
}

Value functions(const FileCoverage& f) {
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

Value blocks(const FileCoverage& f) {
  StructArray a(f.blocks.size(), std::array{"start", "end", "entries"});
  for (size_t i = 0; i < f.blocks.size(); ++i) {
    const BlockPoint& p = f.blocks[i];
    a.number(i, "start", p.start);
    a.number(i, "end", p.end);
    a.number(i, "entries", count(p.entries));
  }
  return a.take();
}

Value ifs(const FileCoverage& f) {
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

Value conditions(const FileCoverage& f) {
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

Value mcdc(const FileCoverage& f) {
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

Value loops(const FileCoverage& f) {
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

// The host value of a record; throws std::bad_alloc when memory runs out.
Value serialize(const covrtInstance* inst) {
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
  return top.take();
}

} // namespace
} // namespace covrt

extern "C" vyArray* covrtSerializeInstanceData(covrtInstance* inst) {
  vyArray* value = nullptr;
  try {
    value = covrt::serialize(inst).release();
  } catch (const std::bad_alloc&) {
    // Reported once the values built so far are gone: the report leaves by longjmp.
  }
  if (value == nullptr) {
    zelrtErrMsgIdAndTxt(nullptr, "ZELRT:runTime:OutOfMemory", 0);
  }
  return value;
}
