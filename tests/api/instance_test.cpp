// The per-instance table: its initial content, and its allocation and release through the C
// allocator. calloc and free are interposed at link time (-Wl,--wrap) so that the test can fail
// any one allocation and see every release; the hooks act only while armed.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "api/context.h"
#include "api/record_table.h"

// Checks how an instance table is built and released, by watching the allocator underneath. While
// armed, the wrappers log the blocks from calloc and free in a fixed hook and can make one chosen
// calloc return null. Each test arms the hook, makes one init or release call and disarms it
// before asserting, so that GoogleTest's own allocations stay out of the log. The log remains
// readable after disarming, until the next arm() clears it.
extern "C" void** JIT_init_mem_fcn(void);
extern "C" void JIT_release_mem_fcn(void** ptr_gvar_instance);

// With --wrap the linker binds these names to the C library's own functions. The wrappers must
// call them, because a plain calloc there would lead back into the wrapper.
extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void __real_free(void* block);

namespace {

// Fixed storage: the hooks must not allocate themselves.
struct AllocatorHook {
  bool armed = false;
  int failAt = 0; // 1-based calloc call that returns null; 0 for none
  // Includes the call that was made to fail, whereas allocatedCount holds only blocks really
  // handed out. Failing call 5 leaves 5 here and 4 there.
  int callocCalls = 0;
  int allocatedCount = 0;
  int freedCount = 0;
  void* allocated[4096];
  void* freed[4096];
};
AllocatorHook hook;

void arm(int failAt) {
  // Clears the counts and the log of the previous test; arming comes last, once failAt is set.
  hook = AllocatorHook{};
  hook.failAt = failAt;
  hook.armed = true;
}

} // namespace

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (!hook.armed) {
    return __real_calloc(count, size);
  }
  // The count is raised before the comparison, so the first call is number 1 and a failAt of 0
  // never matches. Calls after the failing one succeed again, which lets a test notice that init
  // carried on.
  if (++hook.callocCalls == hook.failAt) {
    return nullptr;
  }
  void* block = __real_calloc(count, size);
  if (block != nullptr && hook.allocatedCount < 4096) {
    hook.allocated[hook.allocatedCount++] = block;
  }
  return block;
}

// The address is logged before the block is released. A null is not logged, and a full log stops
// recording but the block is still freed.
extern "C" void __wrap_free(void* block) {
  if (hook.armed && block != nullptr && hook.freedCount < 4096) {
    hook.freed[hook.freedCount++] = block;
  }
  __real_free(block);
}

namespace {

// The table itself plus one block per entry.
constexpr int kAllocations = ZEL_TABLE_SIZE + 1;

TEST(InstanceTable, NewTableHoldsTheConstantContextAndRecords) {
  void** t = JIT_init_mem_fcn();
  ASSERT_NE(t, nullptr);
  for (int32_t i = 0; i < ZEL_TABLE_SIZE; ++i) {
    ASSERT_NE(t[i], nullptr) << "entry " << i;
  }
  // Each of these entries points to a block that itself holds a pointer, so the entry is non-null
  // while the pointer inside it is null.
  EXPECT_EQ(*static_cast<void**>(t[ZEL_ENTRY_ROOT]), nullptr);
  EXPECT_EQ(*static_cast<uint8_t**>(t[ZEL_ENTRY_BREAK]), nullptr);
  EXPECT_EQ(*static_cast<void**>(t[ZEL_ENTRY_COVERAGE]), nullptr);

  const zelrtContext* c = static_cast<const zelrtContext*>(t[ZEL_ENTRY_CONTEXT]);
  EXPECT_EQ(c->bFirstTime, 1);
  EXPECT_EQ(c->bInitialized, 0);
  EXPECT_EQ(c->fVersionInfo, 131466u);
  EXPECT_EQ(c->fErrorFunction, nullptr);
  EXPECT_STREQ(c->fFunctionName, "Tavlo");
  EXPECT_EQ(c->fRTCallStack, nullptr);
  EXPECT_EQ(c->bDebugMode, 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(c->fSigWrd[k], kTavloSignature[k]) << "signature word " << k;
  }
  EXPECT_EQ(c->fSigMem, nullptr);

  // Records are plain copies: their texts are the constants' own strings.
  for (int32_t i = kFirstRecord; i < ZEL_TABLE_SIZE; ++i) {
    const void* k = zelConstantRecord(i);
    ASSERT_NE(k, nullptr) << "entry " << i;
    // The kind decides which struct the untyped block is read as, so a wrong kind would compare
    // the wrong fields. Text pointers are compared by address, not by content.
    switch (kZelRecordKind[i]) {
    case ZEL_KIND_RS: {
      auto a = static_cast<const zelrtRSInfo*>(t[i]);
      auto b = static_cast<const zelrtRSInfo*>(k);
      EXPECT_TRUE(a->lineNo == b->lineNo && a->fcnName == b->fcnName && a->pathName == b->pathName)
          << "entry " << i;
      break;
    }
    case ZEL_KIND_RTE:
    case ZEL_KIND_MC: {
      // Both kinds are (line, column, function, path).
      auto a = static_cast<const zelrtRTEInfo*>(t[i]);
      auto b = static_cast<const zelrtRTEInfo*>(k);
      EXPECT_TRUE(a->lineNo == b->lineNo && a->colNo == b->colNo && a->fName == b->fName &&
                  a->pName == b->pName)
          << "entry " << i;
      break;
    }
    case ZEL_KIND_BC: {
      auto a = static_cast<const zelrtBCInfo*>(t[i]);
      auto b = static_cast<const zelrtBCInfo*>(k);
      EXPECT_TRUE(a->iFirst == b->iFirst && a->iLast == b->iLast && a->lineNo == b->lineNo &&
                  a->colNo == b->colNo && a->aName == b->aName && a->fName == b->fName &&
                  a->pName == b->pName && a->checkKind == b->checkKind)
          << "entry " << i;
      break;
    }
    case ZEL_KIND_DC: {
      auto a = static_cast<const zelrtDCInfo*>(t[i]);
      auto b = static_cast<const zelrtDCInfo*>(k);
      EXPECT_TRUE(a->lineNo == b->lineNo && a->colNo == b->colNo && a->fName == b->fName &&
                  a->pName == b->pName && a->checkKind == b->checkKind)
          << "entry " << i;
      break;
    }
    case ZEL_KIND_EC: {
      auto a = static_cast<const zelrtECInfo*>(t[i]);
      auto b = static_cast<const zelrtECInfo*>(k);
      EXPECT_TRUE(a->nDims == b->nDims && a->lineNo == b->lineNo && a->colNo == b->colNo &&
                  a->fName == b->fName && a->pName == b->pName)
          << "entry " << i;
      break;
    }
    default:
      ADD_FAILURE() << "entry " << i << " has no record kind";
    }
  }
  JIT_release_mem_fcn(t);
}

TEST(InstanceTable, EachEntryBlockHasTheSizeOfItsItem) {
  arm(0);
  void** t = JIT_init_mem_fcn();
  hook.armed = false;
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(hook.callocCalls, kAllocations);
  EXPECT_EQ(hook.allocated[0], static_cast<void*>(t));
  for (int32_t i = 0; i < ZEL_TABLE_SIZE; ++i) {
    // The table is block 0, so entry i is block i + 1: entry 0 must be the second block handed
    // out.
    EXPECT_EQ(hook.allocated[i + 1], t[i]) << "entry " << i << " allocated in order";
  }
  EXPECT_EQ(kZelEntrySize[ZEL_ENTRY_CONTEXT], sizeof(zelrtContext));
  JIT_release_mem_fcn(t);
}

TEST(InstanceTable, ReleaseFreesEveryEntryInOrderThenTheTable) {
  void** t = JIT_init_mem_fcn();
  ASSERT_NE(t, nullptr);
  void* expected[kAllocations];
  for (int32_t i = 0; i < ZEL_TABLE_SIZE; ++i) {
    // The addresses are saved first because the release frees the table, which must not be read
    // afterwards. The table comes last in the expected order, since the entry pointers are read
    // from it.
    expected[i] = t[i];
  }
  expected[ZEL_TABLE_SIZE] = static_cast<void*>(t);
  arm(0);
  JIT_release_mem_fcn(t);
  hook.armed = false;
  ASSERT_EQ(hook.freedCount, kAllocations);
  for (int i = 0; i < kAllocations; ++i) {
    EXPECT_EQ(hook.freed[i], expected[i]) << "release " << i;
  }
}

TEST(InstanceTable, ReleaseOfNoTableDoesNothing) {
  arm(0);
  JIT_release_mem_fcn(nullptr);
  hook.armed = false;
  // The hook skips null, so this proves that no block was released, whether or not free was called
  // with null.
  EXPECT_EQ(hook.freedCount, 0);
}

// Failing allocation k returns no table and frees exactly the k - 1 blocks obtained before.
class InstanceAllocationFailure : public ::testing::TestWithParam<int> {};

TEST_P(InstanceAllocationFailure, ReturnsNullAndFreesWhatWasAllocated) {
  const int failAt = GetParam();
  arm(failAt);
  void** t = JIT_init_mem_fcn();
  hook.armed = false;
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(hook.callocCalls, failAt) << "no allocation after the failing one";
  // For failAt 1 the table itself is refused and nothing needs freeing; for the last value each
  // block but one exists and must go back.
  ASSERT_EQ(hook.allocatedCount, failAt - 1);
  ASSERT_EQ(hook.freedCount, hook.allocatedCount);
  for (int i = 0; i < hook.allocatedCount; ++i) {
    bool found = false;
    // The order of release is left open here. Blocks alive together have distinct addresses, so
    // equal counts with each address found mean that each was freed once.
    for (int j = 0; j < hook.freedCount; ++j) {
      found = found || hook.freed[j] == hook.allocated[i];
    }
    EXPECT_TRUE(found) << "block " << i << " was not freed";
  }
}

// The end of Range is exclusive, hence the + 1: failures run from the table's own allocation to
// that of the last entry.
INSTANTIATE_TEST_SUITE_P(EveryAllocation, InstanceAllocationFailure,
                         ::testing::Range(1, kAllocations + 1));

} // namespace
