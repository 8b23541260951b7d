// The raisers with their argument words, the pending error (frames, record, arguments), the
// message table, the host error type and the shell's side of the trap.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "zelrt_test_util.hpp"

namespace {

using zelrt::Location;
using zelrt_test::run;

// A call-site record holds line, function and path, and frame expectations below read the values
// back in that form. The three sites have different lines, 98, 40 and 282, so a frame reported out
// of order cannot pass.
const zelrtRSInfo kSiteTavlo{98, "Tavlo", "analysis/Tavlo.cpp"};
const zelrtRSInfo kSiteGrid{40, "tesqwindowsize32", "analysis/grid.cpp"};
const zelrtRSInfo kSiteColon{282, "colon", "analysis/grid.cpp"};
const zelrtRTEInfo kColon388{388, 15, "colon", "analysis/grid.cpp"};
const zelrtRTEInfo kError19{19, 5, "error", "runtime/errors.cpp"};

TEST(ZelrtRaise, FramesRunFromTheReportingFrameOutwardSkippingNullSites) {
  auto e = run([](const zelrtStack* root) {
    // Each level points to the one that called it, so the chain is built from the outside in.
    // These levels are locals of the lambda and are gone when the expectations run, so the pending
    // error cannot refer back to them.
    zelrtStack a{&kSiteTavlo, root->tls, root};
    zelrtStack pass{nullptr, root->tls, &a}; // a level without a source line of its own
    zelrtStack b{&kSiteGrid, root->tls, &pass};
    // The chain is now c, b, pass, a, root, and the raiser is given its innermost end.
    zelrtStack c{&kSiteColon, root->tls, &b};
    zelrtErrorWithMessageIdR2018a(&c, &kColon388, "Genix:Vorlan:pmaxsize", "Genix:Vorlan:pmaxsize",
                                  0);
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->identifier, "Genix:Vorlan:pmaxsize");
  EXPECT_TRUE(e->args.empty());
  EXPECT_EQ(e->location.kind, Location::Kind::RTE);
  EXPECT_EQ(e->location.function, "colon");
  EXPECT_EQ(e->location.line, 388);
  EXPECT_EQ(e->location.column, 15);
  // Five levels are linked, but pass has a null site and root adds no frame, which leaves 282, 40
  // and 98 in that order.
  ASSERT_EQ(e->frames.size(), 3u);
  EXPECT_EQ(e->frames[0].function, "colon");
  EXPECT_EQ(e->frames[0].line, 282);
  EXPECT_EQ(e->frames[1].function, "tesqwindowsize32");
  EXPECT_EQ(e->frames[1].line, 40);
  EXPECT_EQ(e->frames[2].function, "Tavlo");
  EXPECT_EQ(e->frames[2].line, 98);
  EXPECT_EQ(e->frames[2].path, "analysis/Tavlo.cpp");
}

TEST(ZelrtRaise, CharacterArgumentsTakeTheirCountNotATerminator) {
  static const char chars[] = {'s', 'q', 'r', 't', 'X', 'Y'}; // no NUL anywhere
  auto e = run([](const zelrtStack* sp) {
    // The 3 counts the words that follow, not the arguments: class code 4, length 4, then the
    // pointer. The length stops the read after "sqrt"; reading on would bring X and Y into the
    // text.
    zelrtErrorWithMessageIdR2018a(sp, &kError19, "Genix:toolbox:ElFunDomainError",
                                  "Genix:toolbox:ElFunDomainError", 3, (zelrtWord)4, (zelrtWord)4,
                                  (zelrtWord)chars);
  });
  ASSERT_TRUE(e);
  ASSERT_EQ(e->args.size(), 1u);
  EXPECT_EQ(e->args[0].classCode, ZELRT_CLASS_CHAR);
  EXPECT_EQ(e->args[0].text, "sqrt");
  EXPECT_EQ(e->message, "Domain error: the argument of 'sqrt' is negative, so the result would be "
                        "complex; only real results are computed.");
  EXPECT_EQ(e->location.function, "error");
}

TEST(ZelrtRaise, IntegerAndCharacterWordsDecodeInOrder) {
  static const char name[] = "Tavlo";
  auto e = run([](const zelrtStack* sp) {
    // Five words make two arguments, because the class code decides how many words follow it. 12
    // takes one word, the value 9; 4 takes two, the length 5 and the pointer. Misjudging the size
    // of the first argument would shift the decoding of the second.
    zelrtErrMsgIdAndTxt(sp, "ZELRT:runTime:WrongNumberOfInputs", 5, (zelrtWord)12, (zelrtWord)9,
                        (zelrtWord)4, (zelrtWord)5, (zelrtWord)name);
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->identifier, "ZELRT:runTime:WrongNumberOfInputs");
  // This raiser takes no location record, so the kind stays None. The frames are empty because the
  // call is made directly on the root level.
  EXPECT_EQ(e->location.kind, Location::Kind::None);
  EXPECT_TRUE(e->frames.empty());
  ASSERT_EQ(e->args.size(), 2u);
  EXPECT_EQ(e->args[0].classCode, ZELRT_CLASS_INT32);
  EXPECT_EQ(e->args[0].value, 9);
  EXPECT_EQ(e->args[1].text, "Tavlo");
  EXPECT_EQ(e->message, "Wrong number of input arguments: 'Tavlo' takes exactly 9 inputs.");
}

TEST(ZelrtRaise, TheMessageIdSelectsTheTextAndTheReportIdIsReported) {
  static const char which[] = "input number 2, A,";
  auto e = run([](const zelrtStack* sp) {
    // The first identifier looks up the text and the second is what the caller sees as the error's
    // identifier. The length is sizeof less one, 18 characters, so the terminating NUL does not
    // become part of the argument.
    zelrtErrorWithMessageIdR2018a(sp, &kError19, "Genix:toolbox:ValidateattributesexpectedFinite",
                                  "Vorlan:xcorr2_norm:expectedFinite", 3, (zelrtWord)4,
                                  (zelrtWord)(sizeof(which) - 1), (zelrtWord)which);
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->identifier, "Vorlan:xcorr2_norm:expectedFinite");
  EXPECT_EQ(e->messageId, "Genix:toolbox:ValidateattributesexpectedFinite");
  EXPECT_EQ(e->message, "Expected input number 2, A, to be finite.");
}

// Every identifier the module raises has a text of its own that uses its arguments.
struct TextCase {
  // The arguments are given in decoded form and go straight to formatMessage, so these cases need
  // neither a trap nor argument words. mustContain is a fragment that includes the formatted
  // arguments where the case has some.
  const char* id;
  std::vector<zelrt::MessageArg> args;
  const char* mustContain;
};

// Sets the two fields a character argument uses, the class code and the text.
zelrt::MessageArg chars(const char* s) {
  zelrt::MessageArg a;
  a.classCode = ZELRT_CLASS_CHAR;
  a.text = s;
  return a;
}

// Sets the class code and the value; text is left at its default, since an integer argument is
// read from value.
zelrt::MessageArg int32(int64_t v) {
  zelrt::MessageArg a;
  a.classCode = ZELRT_CLASS_INT32;
  a.value = v;
  return a;
}

TEST(ZelrtMessages, EveryModuleIdentifierHasASpecificText) {
  // An identifier without an entry would get the general text tested further down, "Error id
  // (arguments).", in which a fragment such as "find:" does not occur. A new identifier raised by
  // the module needs a row here with the arguments it is raised with.
  const TextCase cases[] = {
      {"ZELRT:runTime:WrongNumberOfInputs", {int32(9), chars("Tavlo")}, "'Tavlo' takes exactly 9"},
      {"ZELRT:runTime:TooManyOutputArguments",
       {chars("Tavlo")},
       "Too many output arguments: 'Tavlo'"},
      {"Genix:toolbox:ElFunDomainError", {chars("sqrt")}, "'sqrt' is negative"},
      {"Genix:toolbox:int_forloop_overflow", {chars("int32")}, "largest 'int32' value"},
      {"Genix:toolbox:zel_min_or_max_varDimZero", {}, "minimum or maximum of an empty array"},
      {"Vorlan:dimagree", {}, "dimensions must agree"},
      {"Genix:toolbox:find_incompatibleShape", {}, "find:"},
      {"Genix:Vorlan:pmaxsize", {}, "more than 2147483647 elements"},
      {"Genix:toolbox:ValidateattributesexpectedFinite",
       {chars("input number 1, T,")},
       "Expected input number 1, T, to be finite."},
      {"Tavlo:findpeak32:surfaceTooLarge", {int32(40000), int32(5)}, "is 40000 x 5; the peak"},
      {"ZELRT:runTime:OutOfMemory", {}, "Out of memory"},
      {"ZELRT:runTime:SizeOverflow", {int32(65536), int32(65536)}, "65536 x 65536 exceeds"},
      {"ZELRT:runTime:Interrupted", {}, "Interrupted"},
      {"ZELRT:runTime:HostCallFailed",
       {chars("FFTWApi"), chars("zelrtFFTW_1D_C2C"), chars("no plan")},
       "'zelrtFFTW_1D_C2C' called from 'FFTWApi' failed: no plan."},
  };
  for (const TextCase& c : cases) {
    const std::string text = zelrt::formatMessage(c.id, c.args);
    EXPECT_NE(text.find(c.mustContain), std::string::npos) << c.id << ": " << text;
  }
}

TEST(ZelrtMessages, AnUnknownIdentifierIsNamedWithItsArguments) {
  // The general text joins the arguments with a comma and a space, whatever their class, and drops
  // the parentheses when there are none.
  EXPECT_EQ(zelrt::formatMessage("Tavlo:unknown", {int32(3), chars("x")}),
            "Error Tavlo:unknown (3, x).");
  EXPECT_EQ(zelrt::formatMessage("Tavlo:unknown", {}), "Error Tavlo:unknown.");
}

TEST(ZelrtError, DescribeGivesTheMessageTheRecordAndTheFramesInnermostFirst) {
  auto e = run([](const zelrtStack* root) {
    zelrtStack a{&kSiteTavlo, root->tls, root};
    zelrtStack b{&kSiteGrid, root->tls, &a};
    zelrtErrorWithMessageIdR2018a(&b, &kColon388, "Genix:Vorlan:pmaxsize", "Genix:Vorlan:pmaxsize",
                                  0);
  });
  ASSERT_TRUE(e);
  // The exception is built from the pending error after the trap has ended, so it needs nothing
  // from the stack levels of the call.
  const zelrt::Error err(*e);
  EXPECT_EQ(err.identifier(), "Genix:Vorlan:pmaxsize");
  EXPECT_STREQ(err.what(), e->message.c_str());
  EXPECT_EQ(err.describe(), e->message + "\n  at colon (line 388, column 15)"
                                         "\n  called from tesqwindowsize32 (line 40)"
                                         "\n  called from Tavlo (line 98)");
}

TEST(ZelrtError, RaiseHostErrorThrowsWithTheText) {
  // No trap is set up here: raiseHostError leaves by a C++ exception, not through the pending
  // error.
  try {
    zelrt::raiseHostError("plg:error", "Failed to get root TLS.");
    FAIL() << "no exception";
  } catch (const zelrt::Error& e) {
    EXPECT_EQ(e.identifier(), "plg:error");
    EXPECT_STREQ(e.what(), "Failed to get root TLS.");
    // Without a location or frames, describe() adds nothing to the text.
    EXPECT_EQ(e.describe(), "Failed to get root TLS.");
  }
}

// The first phase: prepareRaise stores the error and returns, so loc goes out of scope in the
// ordinary way before leave() ends the call. A jump taken from here would skip that cleanup.
void wrongValue(const zelrtStack* sp) {
  zelrt::Location loc;
  loc.kind = Location::Kind::MC;
  loc.function = "Tavlo_api";
  loc.line = 4;
  zelrt::prepareRaise(sp, "ZELRT:runTime:WrongSize",
                      "Expected input 'im1' to be a real double 480 x 640 array; got a 640 x 480 "
                      "array.",
                      loc);
}

TEST(ZelrtRaise, HostLibrariesRaiseWithTheirOwnTextInTwoPhases) {
  auto e = run([](const zelrtStack* root) {
    zelrtStack a{&kSiteTavlo, root->tls, root};
    wrongValue(&a);
    // The second phase takes no arguments, so the text, location and frames it leaves with are
    // those prepareRaise stored.
    zelrt::leave();
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->identifier, "ZELRT:runTime:WrongSize");
  EXPECT_EQ(e->message,
            "Expected input 'im1' to be a real double 480 x 640 array; got a 640 x 480 array.");
  EXPECT_EQ(e->location.function, "Tavlo_api");
  ASSERT_EQ(e->frames.size(), 1u);

  // raise() does both phases in one call and needs no location.
  auto e2 = run([](const zelrtStack* sp) { zelrt::raise(sp, "X:y", "short"); });
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->message, "short");
}

// The shell's trap: registered jump buffer, the module's call accounting opened inside, and the
// report that turns the pending error into a host exception.
struct ShellRun {
  bool threw = false;
  std::string identifier;
  std::size_t liveAfter = 0;
};

// Block count taken before the first shell call; both calls must come back to it.
std::size_t gBefore = 0;
// The root handle is kept outside shellCall so that the test can still ask about it after the call
// has failed.
void* gRoot = nullptr;

// Stands in for a module entry point. Enter and leave bracket the call, and the block between them
// is deliberately not freed by hand.
void moduleCall(zelrtStack* record, bool fail) {
  zelrtEnterRtStackR2012b(record);
  void* leftover = zelrtMallocPlg(100); // reclaimed when the call ends, however it ends
  (void)leftover;
  if (fail) {
    // With a jump buffer registered this does not return, so the leave below is skipped and the
    // error path has to close the call instead.
    zelrtDivisionByZeroErrorR2012b(nullptr, record);
  }
  zelrtLeaveRtStackR2012b(record);
}

// Follows the order a shell needs: create the root, build the record from its handle, register the
// buffer, call setjmp, then enter the module. The record copies gRoot, so it cannot be built
// before the root exists.
ShellRun shellCall(bool fail) {
  ShellRun r;
  static zelrtContext context{};
  zelrtCreateRootTLS(&gRoot, &context, nullptr, 1);
  zelrtStack record{nullptr, gRoot, nullptr};
  jmp_buf buffer;
  zelrtSetSimThruJIT(&record, 1);
  // The buffer is registered before setjmp fills it, so nothing between the two may raise: jumping
  // through an unfilled buffer is undefined.
  zelrtSetJmpBuf(&record, &buffer);
  try {
    // setjmp returns 0 when first called, which runs the module. A raise returns here a second
    // time with a nonzero value and takes the else branch. That works only while shellCall is
    // still active, so setjmp cannot move into a helper that returns.
    if (setjmp(buffer) == 0) {
      moduleCall(&record, fail);
      // The buffer is a local, so it must be unregistered before this function returns, or the
      // runtime would keep a dangling pointer.
      zelrtSetJmpBuf(&record, nullptr);
      zelrtDestroyRootTLS(&gRoot);
    } else {
      // Turns the pending error into a zelrt::Error, which the catch below receives in this same
      // function.
      zelrtReportParallelRunTimeError(&record);
    }
  } catch (const zelrt::Error& e) {
    r.threw = true;
    r.identifier = e.identifier();
  }
  r.liveAfter = zelrt::liveBlocksTotal();
  return r;
}

TEST(ZelrtShellTrap, AnErrorBecomesAHostErrorAndTheNextCallWorks) {
  gBefore = zelrt::liveBlocksTotal();
  const ShellRun failed = shellCall(true);
  EXPECT_TRUE(failed.threw);
  EXPECT_EQ(failed.identifier, "ZELRT:runTime:DivideByZero");
  EXPECT_EQ(failed.liveAfter, gBefore);
  // The failing path never passes a null buffer itself, so a null here shows that the error path
  // has unregistered it.
  EXPECT_EQ(zelrt::currentJumpBuffer(), nullptr);
  EXPECT_TRUE(zelrt::simulatedThroughJit());
  // The failed call's root handle was released with it: the first-time query no longer knows it.
  EXPECT_EQ(zelrtFirstTimeR2012b(gRoot), 0);

  // The second call creates a new root over the stale handle. Its success shows that the failure
  // left no state behind that blocks later calls.
  const ShellRun ok = shellCall(false);
  EXPECT_FALSE(ok.threw);
  EXPECT_EQ(ok.liveAfter, gBefore);
  // Destroying the root clears the handle through the pointer it is given.
  EXPECT_EQ(gRoot, nullptr);
}

TEST(ZelrtShellTrapDeath, AnErrorWithNoTrapArmedPrintsItAndAborts) {
  // The death test runs the statement in a child process and matches the pattern against its error
  // output. The parentheses are escaped because the pattern is a regular expression.
  EXPECT_DEATH(zelrtDivisionByZeroErrorR2012b(nullptr, nullptr),
               "outside any trapped call \\(ZELRT:runTime:DivideByZero\\)");
}

} // namespace
