// A new instance table: the leading entries, the context and every location record.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "api/build_settings.h"
#include "api/context.h"
#include "api/record_table.h"

// Checks what a new instance table holds and whether the constants behind it are sound. The
// NewTable tests build a table for each test and compare its entries with zelConstantRecord(),
// using kZelRecordKind to choose the struct to read. The other tests need no table: they inspect
// the constants for usable names, lines and paths, and the kind array for its counts and layout.
// The numbers are written out on purpose, so adding, removing or moving a record means updating
// them here.
extern "C" void** JIT_init_mem_fcn(void);
extern "C" void JIT_release_mem_fcn(void** ptr_gvar_instance);

namespace {

class NewTable : public ::testing::Test {
protected:
  void SetUp() override {
    table_ = JIT_init_mem_fcn();
    // A fatal failure in SetUp skips the test body, so the tests can use table_ unchecked.
    // TearDown still runs, and releasing a null table is harmless.
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override { JIT_release_mem_fcn(table_); }
  void** table_ = nullptr;
};

TEST_F(NewTable, LeadingEntriesHoldZero) {
  for (int32_t e : {ZEL_ENTRY_ROOT, ZEL_ENTRY_BREAK, ZEL_ENTRY_COVERAGE}) {
    ASSERT_NE(table_[e], nullptr) << "entry " << e;
    // The entry is a block of its own and the null sits inside it, so the block has to be checked
    // before it is read.
    EXPECT_EQ(*static_cast<void**>(table_[e]), nullptr) << "entry " << e;
  }
}

TEST_F(NewTable, ContextIsTheModulesConstant) {
  const auto* c = static_cast<const zelrtContext*>(table_[ZEL_ENTRY_CONTEXT]);
  EXPECT_EQ(c->bFirstTime, 1);
  EXPECT_EQ(c->bInitialized, 0);
  EXPECT_EQ(c->fVersionInfo, 131466u);
  EXPECT_EQ(c->fErrorFunction, nullptr);
  EXPECT_STREQ(c->fFunctionName, "Tavlo");
  EXPECT_EQ(c->fRTCallStack, nullptr);
  EXPECT_EQ(c->bDebugMode, 0);
  EXPECT_EQ(c->fSigMem, nullptr);
  // The signature is the one this build derived from the module sources.
  const uint32_t built[4] = {TAVLO_SIGNATURE_WORDS};
  // Without this check, a build that produced four zero words would pass, since zeros would equal
  // zeros.
  bool anyNonZero = false;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c->fSigWrd[i], built[i]) << "word " << i;
    EXPECT_EQ(c->fSigWrd[i], kTavloSignature[i]) << "word " << i;
    anyNonZero = anyNonZero || built[i] != 0;
  }
  EXPECT_TRUE(anyNonZero);
}

// Field by field; the texts are the constants' own (shared, not copied).
::testing::AssertionResult equalsConstant(const void* entry, int32_t i) {
  const void* k = zelConstantRecord(i);
  // Tells a missing constant apart from a differing one and keeps the casts below from reading
  // through null.
  if (k == nullptr) {
    return ::testing::AssertionFailure() << "no constant for entry " << i;
  }
  bool same = false;
  // Both pointers are untyped, so the kind array alone decides how they are read. A new record
  // kind needs a case here, or its entries fail in the default branch.
  switch (kZelRecordKind[i]) {
  case ZEL_KIND_RS: {
    auto a = static_cast<const zelrtRSInfo*>(entry), b = static_cast<const zelrtRSInfo*>(k);
    same = a->lineNo == b->lineNo && a->fcnName == b->fcnName && a->pathName == b->pathName;
    break;
  }
  case ZEL_KIND_RTE: {
    auto a = static_cast<const zelrtRTEInfo*>(entry), b = static_cast<const zelrtRTEInfo*>(k);
    same = a->lineNo == b->lineNo && a->colNo == b->colNo && a->fName == b->fName &&
           a->pName == b->pName;
    break;
  }
  case ZEL_KIND_MC: {
    auto a = static_cast<const zelrtMCInfo*>(entry), b = static_cast<const zelrtMCInfo*>(k);
    same = a->lineNo == b->lineNo && a->colNo == b->colNo && a->fName == b->fName &&
           a->pName == b->pName;
    break;
  }
  case ZEL_KIND_BC: {
    auto a = static_cast<const zelrtBCInfo*>(entry), b = static_cast<const zelrtBCInfo*>(k);
    same = a->iFirst == b->iFirst && a->iLast == b->iLast && a->lineNo == b->lineNo &&
           a->colNo == b->colNo && a->aName == b->aName && a->fName == b->fName &&
           a->pName == b->pName && a->checkKind == b->checkKind;
    break;
  }
  case ZEL_KIND_DC: {
    auto a = static_cast<const zelrtDCInfo*>(entry), b = static_cast<const zelrtDCInfo*>(k);
    same = a->lineNo == b->lineNo && a->colNo == b->colNo && a->fName == b->fName &&
           a->pName == b->pName && a->checkKind == b->checkKind;
    break;
  }
  case ZEL_KIND_EC: {
    auto a = static_cast<const zelrtECInfo*>(entry), b = static_cast<const zelrtECInfo*>(k);
    same = a->nDims == b->nDims && a->lineNo == b->lineNo && a->colNo == b->colNo &&
           a->fName == b->fName && a->pName == b->pName;
    break;
  }
  default:
    return ::testing::AssertionFailure() << "entry " << i << " has no record kind";
  }
  if (!same) {
    return ::testing::AssertionFailure() << "entry " << i << " differs from its constant";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(NewTable, EveryRecordEqualsItsConstant) {
  for (int32_t i = kFirstRecord; i < ZEL_TABLE_SIZE; ++i) {
    // Fatal, because equalsConstant reads the entry without checking it for null.
    ASSERT_NE(table_[i], nullptr) << "entry " << i;
    EXPECT_TRUE(equalsConstant(table_[i], i));
  }
}

// Function, path and line of a record of any kind.
struct Where {
  const char* function;
  const char* path;
  int32_t line;
};
// Brings the different record structs down to the three facts they share. The strings are not
// copied; they point to the constants' own texts.
Where whereOf(int32_t i) {
  const void* k = zelConstantRecord(i);
  switch (kZelRecordKind[i]) {
  case ZEL_KIND_RS: {
    auto r = static_cast<const zelrtRSInfo*>(k);
    return {r->fcnName, r->pathName, r->lineNo};
  }
  case ZEL_KIND_RTE: {
    auto r = static_cast<const zelrtRTEInfo*>(k);
    return {r->fName, r->pName, r->lineNo};
  }
  case ZEL_KIND_MC: {
    auto r = static_cast<const zelrtMCInfo*>(k);
    return {r->fName, r->pName, r->lineNo};
  }
  case ZEL_KIND_BC: {
    auto r = static_cast<const zelrtBCInfo*>(k);
    return {r->fName, r->pName, r->lineNo};
  }
  case ZEL_KIND_DC: {
    auto r = static_cast<const zelrtDCInfo*>(k);
    return {r->fName, r->pName, r->lineNo};
  }
  // Whatever is not one of the kinds above is read as an EC record. That holds because the counts
  // of the six kinds, checked below, add up to all 334 records; a seventh kind would need its own
  // case.
  default: {
    auto r = static_cast<const zelrtECInfo*>(k);
    return {r->fName, r->pName, r->lineNo};
  }
  }
}

// Every record names a function and a line, and (but for the gateway's unit, which has no
// source file) the module file that implements it.
TEST(RecordConstants, NameAFunctionALineAndAnExistingFile) {
  for (int32_t i = kFirstRecord; i < ZEL_TABLE_SIZE; ++i) {
    const Where w = whereOf(i);
    // Both pointers must be valid before strlen, strcmp and the path below use them.
    ASSERT_NE(w.function, nullptr) << "entry " << i;
    ASSERT_NE(w.path, nullptr) << "entry " << i;
    EXPECT_NE(std::strlen(w.function), 0u) << "entry " << i;
    EXPECT_GE(w.line, 1) << "entry " << i << " (" << w.function << ")";
    // The gateway's records carry an empty path. They have to leave the loop here, because joining
    // an empty path to the source directory names the directory, which is not a regular file.
    if (std::strcmp(w.function, "_genix_Tavlo_api") == 0) {
      EXPECT_STREQ(w.path, "") << "entry " << i;
      continue;
    }
    // Record paths are relative to the source directory, so moving or renaming a module file
    // without updating its records fails here.
    const std::filesystem::path file = std::filesystem::path(TAVLO_SOURCE_DIR) / w.path;
    EXPECT_TRUE(std::filesystem::is_regular_file(file))
        << "entry " << i << " (" << w.function << ") names " << w.path;
  }
}

int32_t countOf(ZelRecordKind kind) {
  int32_t n = 0;
  for (int32_t i = kFirstRecord; i < ZEL_TABLE_SIZE; ++i) {
    n += kZelRecordKind[i] == kind ? 1 : 0;
  }
  return n;
}

TEST(RecordTable, HoldsEveryRecordOfEachKind) {
  // The table has four leading entries, three pointers and the context, before its records: 4 +
  // 334 = 338. The counts by kind add up to the same 334: 185 + 96 + 34 + 9 + 6 + 4.
  EXPECT_EQ(ZEL_TABLE_SIZE, 338);
  EXPECT_EQ(kRecordCount, 334);
  EXPECT_EQ(countOf(ZEL_KIND_RS), 185);
  EXPECT_EQ(countOf(ZEL_KIND_RTE), 96);
  EXPECT_EQ(countOf(ZEL_KIND_BC), 34);
  EXPECT_EQ(countOf(ZEL_KIND_DC), 9);
  EXPECT_EQ(countOf(ZEL_KIND_EC), 6);
  EXPECT_EQ(countOf(ZEL_KIND_MC), 4);
}

// A new table has an allocated block for each of its 338 entries.
TEST_F(NewTable, HasABlockForEachOfItsEntries) {
  for (int32_t i = 0; i < 338; ++i) {
    EXPECT_NE(table_[i], nullptr) << "entry " << i;
  }
}

// The entries of each group: 4 to 184 call sites, 185 to 188 host calls, 189 to 266 run-time
// errors, 267 to 333 the checks with 18 run-time errors among them, 334 to 337 call sites.
TEST(RecordTable, PutsEachGroupAtItsEntries) {
  // Turns a range of entries, both ends included, into one letter per entry, so that a misplaced
  // record shows up at its position in the failure message. The three check kinds, BC, DC and EC,
  // share the letter C.
  const auto kindsIn = [](int32_t first, int32_t last) {
    std::string kinds;
    for (int32_t i = first; i <= last; ++i) {
      const uint8_t k = kZelRecordKind[i];
      kinds.push_back(k == ZEL_KIND_RS    ? 'S'
                      : k == ZEL_KIND_MC  ? 'M'
                      : k == ZEL_KIND_RTE ? 'E'
                                          : 'C');
    }
    return kinds;
  };
  // Entries 4 to 184 are 184 - 4 + 1 = 181 records; with the four at the end of the table they
  // make the 185 call sites counted above.
  EXPECT_EQ(kindsIn(4, 184), std::string(181, 'S'));
  EXPECT_EQ(kindsIn(185, 188), std::string(4, 'M'));
  EXPECT_EQ(kindsIn(189, 266), std::string(78, 'E'));
  const std::string checks = kindsIn(267, 333);
  // The order inside this group is left open and only the mix is fixed: 49 + 18 = 67 entries. The
  // 49 checks are the 34 BC, 9 DC and 6 EC records, and the 18 errors complete the 96 RTE records
  // with the 78 before them.
  EXPECT_EQ(std::count(checks.begin(), checks.end(), 'C'), 49) << checks;
  EXPECT_EQ(std::count(checks.begin(), checks.end(), 'E'), 18) << checks;
  // Marks where the group begins. The entry before it is a run-time error and such errors occur
  // inside this group too, so the counts alone would not show a shifted boundary.
  EXPECT_EQ(checks.front(), 'C') << checks;
  EXPECT_EQ(kindsIn(334, 337), std::string(4, 'S'));
}

} // namespace
