// The dynamic symbols of every host library are exactly its documented surface: the C ABI that
// the module, the shell and the program bind to, the C++ API of its public headers and the
// hooks of its testing header. Nothing of a `detail` namespace, no instantiation of the C++
// library and no LLVM leaves a library; and a documented name that stopped being exported
// (the module would no longer bind to it) fails as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

struct Library {
  const char* name;
  const char* path;
  std::vector<std::string> surface; // C names, and C++ names without their parameter lists
};

void PrintTo(const Library& l, std::ostream* os) {
  *os << l.name;
}

// The symbol of one line of llvm-nm ("<address> <type> <name>"): a C++ function by its qualified
// name alone (overloads and constructor variants fold into one), "typeinfo for X" and the like
// as they are. Empty for a line that names nothing.
std::string symbolOf(const std::string& line) {
  const std::size_t typeEnd = line.find(' ', line.find(' ') + 1);
  if (typeEnd == std::string::npos) {
    return {};
  }
  std::string name = line.substr(typeEnd + 1);
  return name.substr(0, std::min(name.find('('), name.find("[abi:")));
}

// The defined dynamic symbols of a library, demangled.
std::set<std::string> dynamicSymbols(const std::string& path) {
  const std::string command = std::string(TAVLO_LLVM_NM) + " -D --defined-only -C '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  std::string line; // demangled names run to several kilobytes
  for (int c = pipe ? std::fgetc(pipe.get()) : EOF; c != EOF; c = std::fgetc(pipe.get())) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (std::string name = symbolOf(line); !name.empty()) {
      names.insert(name);
    }
    line.clear();
  }
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    s += "\n  " + n;
  }
  return s;
}

class ExportedSymbols : public ::testing::TestWithParam<Library> {};

TEST_P(ExportedSymbols, AreExactlyTheDocumentedSurface) {
  const Library& lib = GetParam();
  const std::set<std::string> exported = dynamicSymbols(lib.path);
  ASSERT_FALSE(exported.empty()) << "no dynamic symbols read from " << lib.path;

  std::vector<std::string> internal;
  for (const std::string& name : exported) {
    if (name.find("detail::") != std::string::npos || name.find("std::") != std::string::npos ||
        name.find("llvm::") != std::string::npos) {
      internal.push_back(name);
    }
  }
  EXPECT_TRUE(internal.empty()) << lib.name << " exports its implementation:" << listed(internal);

  const std::set<std::string> surface(lib.surface.begin(), lib.surface.end());
  std::vector<std::string> extra, missing;
  for (const std::string& name : exported) {
    if (!surface.count(name)) {
      extra.push_back(name);
    }
  }
  for (const std::string& name : surface) {
    if (!exported.count(name)) {
      missing.push_back(name);
    }
  }
  EXPECT_TRUE(extra.empty()) << lib.name << " exports names outside its surface:" << listed(extra);
  EXPECT_TRUE(missing.empty()) << lib.name << " no longer exports:" << listed(missing);
}

const Library kLibraries[] = {
    {"zelrt",
     TAVLO_ZELRT_LIBRARY,
     {// C ABI (zelrt/zelrt.h)
      "zelrtMallocPlg", "zelrtCallocPlg", "zelrtFreePlg2018a", "zelrtSizeMulR2012b",
      "zelrtHeapAllocationErrorR2012b", "zelrtHeapReferenceStackEnterFcnR2012b",
      "zelrtHeapReferenceStackLeaveFcnR2012b", "zelrtPushHeapReferenceStackR2018a",
      "zelrtDynamicBoundsCheckR2012b", "zelrtIntegerCheckR2012b", "zelrtNonNegativeCheckR2012b",
      "zelrtSizeEqCheckNDR2012b", "zelrtSubAssignSizeCheck1dR2017a",
      "zelrtDivisionByZeroErrorR2012b", "zelrtBreakCheckR2012b",
      "zelrtGetBreakCheckFlagAddressR2012b", "zelrtErrorWithMessageIdR2018a", "zelrtErrMsgIdAndTxt",
      "zelrtCreateRootTLS", "zelrtDestroyRootTLS", "zelrtFirstTimeR2012b",
      "zelrtClearAllocCountR2012b", "zelrtEnterRtStackR2012b", "zelrtLeaveRtStackR2012b",
      "zelrtSetSimThruJIT", "zelrtSetJmpBuf", "zelrtReportParallelRunTimeError",
      "zelrtGetLibraryPath", "kuDoubleScalarAbs", "kuDoubleScalarSqrt", "kuDoubleScalarHypot",
      "kuDoubleScalarLog", "kuDoubleScalarFloor", "kuDoubleScalarCeil", "kuDoubleScalarRound",
      "kuDoubleScalarRem", "kuDoubleScalarMax", "kuDoubleScalarIsNaN", "kuDoubleScalarIsInf",
      "zelrtCheckHostCallR2018a", "zelrtFFTWSetNumThreads", "zelrtFFTW_1D_R2C", "zelrtFFTW_1D_C2C",
      // C++ API (zelrt/runtime.hpp)
      "zelrt::Error::Error", "zelrt::Error::~Error", "zelrt::Error::describe",
      "typeinfo for zelrt::Error", "typeinfo name for zelrt::Error", "vtable for zelrt::Error",
      "zelrt::raiseHostError", "zelrt::raise", "zelrt::prepareRaise", "zelrt::leave",
      "zelrt::formatMessage", "zelrt::beginCall", "zelrt::endCall", "zelrt::detachBlock",
      "zelrt::freeDetached", "zelrt::tuneAllocator", "zelrt::runTrapped", "zelrt::takePending",
      "zelrt::requestInterrupt",
      // hooks (zelrt/testing.hpp)
      "zelrt::liveBlocks", "zelrt::liveBlocksTotal", "zelrt::allocationsSinceClear",
      "zelrt::failAllocationAfter", "zelrt::simulatedThroughJit", "zelrt::currentJumpBuffer",
      "zelrt::setCurrentJumpBuffer", "zelrt::fftPlanCount", "zelrt::fftClearPlans",
      "zelrt::fftFailPlanAfter", "zelrt::fftPathName", "zelrt::fftPathSupported",
      "zelrt::fftActivePath", "zelrt::fftUsePath"}},
    {"vy",
     TAVLO_VY_LIBRARY,
     {// C ABI (vy/vy.h)
      "zelrtCreateNumericArray", "zelrtVyGetData", "zelrtVySetData", "zelrtSetDimensions",
      "zelrtCheckBuiltInR2012b", "zelrtAssign", "zelrtAlias", "zelrtAliasP", "zelrtDestroyArray",
      "zelrtReturnArrays", "zelrtCreateStructMatrix", "zelrtCreateLogicalMatrix",
      "zelrtVyCreateString", "zelrtVyCreateDoubleScalar", "zelrtSetField", "vyCreateStructMatrix",
      "zelrtNameCaptureVyArrayR2016a", "vyDestroyArray",
      // C++ API (vy/value.hpp)
      "vy::className", "vy::Error::~Error", "typeinfo for vy::Error", "typeinfo name for vy::Error",
      "vtable for vy::Error", "vy::View::classId", "vy::View::isComplex", "vy::View::dims",
      "vy::View::cols", "vy::View::numel", "vy::View::isAlias", "vy::View::asDouble",
      "vy::View::text", "vy::View::fieldNames", "vy::View::field", "vy::View::describe",
      "vy::View::checkedData", "vy::Value::~Value", "vy::Value::operator=", "vy::Value::adopt",
      "vy::Value::release", "vy::Value::copyOf", "vy::Value::zeros", "vy::Value::scalar",
      "vy::Value::string", "vy::Value::logical", "vy::Value::structure", "vy::Value::aliasDoubles",
      "vy::Value::setField", "vy::Value::fill"}},
    {"covrt",
     TAVLO_COVRT_LIBRARY,
     {// C ABI (covrt/covrt.h)
      "covrtAllocateInstanceData", "covrtScriptInit", "covrtFcnInit", "covrtBasicBlockInit",
      "covrtIfInit", "covrtMcdcInit", "covrtForInit", "covrtScriptStart", "covrtLogFcn",
      "covrtLogBasicBlock", "covrtLogIf", "covrtLogCond", "covrtLogMcdc", "covrtLogFor",
      "covrtSerializeInstanceData", "covrtFreeInstanceData",
      // C++ API (covrt/covrt.hpp)
      "covrt::snapshot",
      // hooks (covrt/testing.hpp)
      "covrt::setLoggingMode", "covrt::loggingMode", "covrt::setLogObserver",
      "covrt::setRegistrationObserver", "covrt::ScopedLogTrace::ScopedLogTrace",
      "covrt::ScopedLogTrace::~ScopedLogTrace",
      "covrt::ScopedRegistrationLog::ScopedRegistrationLog",
      "covrt::ScopedRegistrationLog::~ScopedRegistrationLog"}},
    {"plg",
     TAVLO_PLG_LIBRARY,
     {// C ABI (plg/plg.h)
      "plgAtExit_800", "plgErrMsgTxt_800",
      // C++ API (plg/plg.hpp); Calling is what the inline Extension::within uses
      "plg::Extension::Extension", "plg::Extension::~Extension", "plg::Extension::call",
      "plg::Extension::properties", "plg::Extension::runTeardown", "plg::Extension::symbol",
      "plg::Extension::Calling::Calling", "plg::Extension::Calling::~Calling"}},
    {"jit",
     TAVLO_JIT_LIBRARY,
     {// C ABI (jit/cgir_vm_rt.h)
      "initJITEnv", "loadModuleAndGenerateFunctionTensorsFromMemory", "callJITInitGlobal",
      "callJITGetRootTLSFcn", "callJITDovFcn", "callJITAtExitFcn", "callJITFreeGlobalFcn",
      "callJITIntrospecFcn", "callJITLocationLogAccFcn", "callJITLocationLogVerFcn", "freeJITEnv",
      "cgirVmLastError", "cgirVmCacheStateOf", "cgirVmCacheDirectory", "cgirVmGetStats",
      "cgirVmExpectImageSha256",
      // hooks (jit/testing.h)
      "cgirVmLookup", "cgirVmTestFailRootTLS", "cgirVmTestCrashCompiler",
      "cgirVmTestReleaseForgotten", "cgirVmTestRefuseModuleMemory"}},
};

INSTANTIATE_TEST_SUITE_P(HostLibraries, ExportedSymbols, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
