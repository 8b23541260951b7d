// Per-call accounting of the host allocator, the allocation-failure hook and the size product.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "zelrt_test_util.hpp"

namespace {

using zelrt_test::kRte;
using zelrt_test::run;

TEST(ZelrtMemory, BlocksLeftAtTheEndOfACallAreReclaimed) {
  // The total also counts blocks from outside this call, so the tests compare it with a starting
  // value rather than with zero.
  const std::size_t before = zelrt::liveBlocksTotal();
  zelrt::beginCall();
  void* kept = zelrtMallocPlg(64);
  void* freed = zelrtCallocPlg(4, 8);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(freed, nullptr);
  EXPECT_EQ(zelrt::liveBlocks(), 2u);
  zelrtFreePlg2018a(nullptr, freed);
  EXPECT_EQ(zelrt::liveBlocks(), 1u);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 1);
  // This frees the block behind `kept`, so the pointer must not be used or freed afterwards.
  zelrt::endCall();
  EXPECT_EQ(zelrt::liveBlocks(), 0u);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

TEST(ZelrtMemory, InnerCallsAreIgnored) {
  const std::size_t before = zelrt::liveBlocksTotal();
  zelrt::beginCall();
  // Calls nest: only the end that matches the first beginCall reclaims, so each beginCall needs
  // its own endCall.
  zelrt::beginCall();
  void* block = zelrtMallocPlg(8);
  zelrt::endCall();
  // The inner end leaves the block to the outer call.
  EXPECT_EQ(zelrt::liveBlocks(), 1u);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 1);
  zelrt::endCall();
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
  (void)block;
}

TEST(ZelrtMemory, ADetachedBlockOutlivesTheCall) {
  const std::size_t before = zelrt::liveBlocksTotal();
  zelrt::beginCall();
  // The last of the three doubles is written before the detach and read after endCall, which shows
  // that the contents survive as well as the count.
  auto* block = static_cast<double*>(zelrtMallocPlg(3 * sizeof(double)));
  block[2] = 7.5;
  // Detaching moves the block out of the call's count but not out of the total. From here on the
  // caller owns it and must release it with freeDetached.
  zelrt::detachBlock(block);
  EXPECT_EQ(zelrt::liveBlocks(), 0u);
  zelrt::endCall();
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 1);
  EXPECT_EQ(block[2], 7.5);
  zelrt::freeDetached(block);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

TEST(ZelrtMemory, OutsideACallNothingIsReclaimed) {
  const std::size_t before = zelrt::liveBlocksTotal();
  // The block is allocated before beginCall, so it does not belong to the call and endCall must
  // leave it for an explicit free.
  void* block = zelrtMallocPlg(16);
  zelrt::beginCall();
  zelrt::endCall();
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 1);
  zelrtFreePlg2018a(nullptr, block);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

TEST(ZelrtMemory, CallocIsZeroFilledAndZeroSizesGiveABlock) {
  auto* p = static_cast<unsigned char*>(zelrtCallocPlg(1000, 3));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(p[i], 0) << i;
  }
  // A null result means failure to the callers, so a request for zero bytes has to return a real
  // block, which is freed like any other.
  void* z1 = zelrtMallocPlg(0);
  void* z2 = zelrtCallocPlg(0, 8);
  EXPECT_NE(z1, nullptr);
  EXPECT_NE(z2, nullptr);
  zelrtFreePlg2018a(nullptr, p);
  zelrtFreePlg2018a(nullptr, z1);
  zelrtFreePlg2018a(nullptr, z2);
  zelrtFreePlg2018a(nullptr, nullptr); // freeing null does nothing
}

// Freed blocks are handed out again: a calloc of a block that held other data is zeroed all the
// same, for small and large requests.
TEST(ZelrtMemory, CallocOfAReusedBlockIsZeroFilled) {
  // Each size is a multiple of 8, so the calloc of bytes / 8 elements of 8 bytes asks for exactly
  // the size just freed, which makes reuse likely.
  for (std::size_t bytes : {8u, 24u, 200u, 4096u, 131072u}) {
    for (int round = 0; round < 3; ++round) {
      auto* p = static_cast<unsigned char*>(zelrtMallocPlg(bytes));
      ASSERT_NE(p, nullptr);
      std::memset(p, 0xA5, bytes);
      zelrtFreePlg2018a(nullptr, p);
      auto* q = static_cast<unsigned char*>(zelrtCallocPlg(bytes / 8, 8));
      ASSERT_NE(q, nullptr);
      EXPECT_TRUE(std::all_of(q, q + bytes, [](unsigned char c) { return c == 0; }))
          << bytes << " bytes";
      // The block is dirtied again before it is freed, so the following rounds also start from
      // memory that holds non-zero bytes.
      std::memset(q, 0x5A, bytes);
      zelrtFreePlg2018a(nullptr, q);
    }
  }
}

// Many blocks of a call, freed in a scrambled order, some detached: the accounting stays exact
// and the end of the call reclaims precisely the ones left.
TEST(ZelrtMemory, ManyBlocksFreedInAnyOrder) {
  const std::size_t before = zelrt::liveBlocksTotal();
  // The fixed seed repeats the same shuffle on every run with the same library, so a failure can
  // be reproduced.
  std::mt19937 rng(3);
  zelrt::beginCall();
  std::vector<void*> blocks;
  for (int k = 0; k < 5000; ++k) {
    // Even k gives mallocs of 16 to 314 bytes and odd k gives callocs of 16 to 5600 bytes, so both
    // entry points and many sizes share one call's account.
    blocks.push_back(k % 2 == 0 ? zelrtMallocPlg(16 + k % 300) : zelrtCallocPlg(k % 700 + 1, 8));
    ASSERT_NE(blocks.back(), nullptr);
  }
  EXPECT_EQ(zelrt::liveBlocks(), 5000u);
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (std::size_t k = 0; k < 3000; ++k) {
    zelrtFreePlg2018a(nullptr, blocks[k]);
  }
  std::vector<void*> detached(blocks.begin() + 3000, blocks.begin() + 3100);
  for (void* b : detached) {
    zelrt::detachBlock(b);
  }
  // 5000 blocks less 3000 freed and 100 detached leave 1900 in the call. The total still includes
  // the detached ones, hence 2000.
  EXPECT_EQ(zelrt::liveBlocks(), 1900u);
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 2000);
  zelrt::endCall();
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + 100);
  for (void* b : detached) {
    zelrt::freeDetached(b);
  }
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

TEST(ZelrtMemory, CallocRejectsAnOverflowingProduct) {
  // The product is 2^65 - 4 bytes with a 64-bit size_t. The failure comes back as a null pointer,
  // so the test needs no trap around the call.
  EXPECT_EQ(zelrtCallocPlg(SIZE_MAX / 2, 4), nullptr);
}

TEST(ZelrtMemory, TheNthAllocationFailsOnce) {
  // The countdown covers malloc and calloc alike: `a` and `b` use up two requests, `c` is the
  // third and gets null, and `d` succeeds because the hook fires once.
  zelrt::failAllocationAfter(3);
  void* a = zelrtMallocPlg(8);
  void* b = zelrtCallocPlg(1, 8);
  void* c = zelrtMallocPlg(8);
  void* d = zelrtMallocPlg(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  zelrtFreePlg2018a(nullptr, a);
  zelrtFreePlg2018a(nullptr, b);
  zelrtFreePlg2018a(nullptr, d);

  zelrt::failAllocationAfter(1);
  // Setting 0 cancels the pending failure. Otherwise `e` would be null, or a hook left armed could
  // hit a later test.
  zelrt::failAllocationAfter(0); // disabled again
  void* e = zelrtMallocPlg(8);
  EXPECT_NE(e, nullptr);
  zelrtFreePlg2018a(nullptr, e);
}

TEST(ZelrtMemory, AllocationCountRestartsWhenCleared) {
  // Earlier allocations may already have been counted, so the test clears the counter first.
  zelrtClearAllocCountR2012b(nullptr, 0, 0, 0);
  void* a = zelrtMallocPlg(8);
  void* b = zelrtCallocPlg(2, 2);
  EXPECT_EQ(zelrt::allocationsSinceClear(), 2u);
  zelrtClearAllocCountR2012b(nullptr, 0, 0, 0);
  // The counter is separate from the live accounting: it reads 0 while `a` and `b` are still
  // allocated and still have to be freed.
  EXPECT_EQ(zelrt::allocationsSinceClear(), 0u);
  zelrtFreePlg2018a(nullptr, a);
  zelrtFreePlg2018a(nullptr, b);
}

// A block allocated outside a call may be freed by another thread, which then keeps it for its
// own allocations until it ends.
TEST(ZelrtMemoryThreads, BlocksMayBeFreedOnAnotherThread) {
  const std::size_t before = zelrt::liveBlocksTotal();
  std::vector<void*> blocks;
  for (std::size_t bytes : {32u, 65536u, 131072u}) {
    blocks.push_back(zelrtMallocPlg(bytes));
  }
  std::thread other([&] {
    for (void* b : blocks) {
      zelrtFreePlg2018a(nullptr, b);
    }
    // This request has the size of one of the blocks this thread has just freed, so it exercises
    // allocation right after the thread took over foreign blocks.
    void* again = zelrtCallocPlg(65536, 1);
    EXPECT_NE(again, nullptr);
    zelrtFreePlg2018a(nullptr, again);
  });
  // The join must come before the total is read, since the other thread changes the accounts until
  // it ends.
  other.join();
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

// Threads run calls at the same time, with the shapes a correlation uses: small blocks, and
// large ones that the per-thread caches keep. Each call frees some of its blocks, leaves some to
// the end of the call and hands some (detached) to whichever thread frees them next. Every
// block carries its owner's pattern, so that one block handed out twice shows; the counts of
// every call stay exact and nothing is left at the end.
TEST(ZelrtMemoryThreads, ConcurrentCallsKeepExactAccounts) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  constexpr std::size_t kSizes[] = {24, 200, 4096, 65536, 131072, 40, 250000};
  constexpr std::size_t kCount = std::size(kSizes);
  struct Handed {
    unsigned char* block;
    std::size_t bytes;
    unsigned char pattern;
  };
  const std::size_t before = zelrt::liveBlocksTotal();
  std::mutex handedMutex;
  std::vector<Handed> handed;
  // The latch holds every thread until all four have arrived, so that their calls really overlap.
  std::latch start(kThreads);
  std::atomic<int> faults{0};

  // Testing the first, middle and last byte keeps the check cheap for 250000-byte blocks. It needs
  // at least one byte, which every entry of kSizes provides.
  auto filled = [](const unsigned char* b, std::size_t bytes, unsigned char pattern) {
    return b[0] == pattern && b[bytes / 2] == pattern && b[bytes - 1] == pattern;
  };
  auto work = [&](int id) {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      // The factor 61 gives the four threads different patterns within a round. Values wrap at
      // 256, as in 3 * 61 + 149 = 332, which becomes 76, and may repeat across rounds.
      const auto pattern = static_cast<unsigned char>(id * 61 + round);
      zelrt::beginCall();
      unsigned char* blocks[kCount];
      for (std::size_t k = 0; k < kCount; ++k) {
        // The sizes rotate by one slot per round: in round 3, slot 5 takes index 8 % 7 = 1, which
        // is 200 bytes. Since the slot decides how a block is allocated and released, every size
        // goes through every combination.
        const std::size_t bytes = kSizes[(k + static_cast<std::size_t>(round)) % kCount];
        blocks[k] = static_cast<unsigned char*>(k % 2 == 0 ? zelrtMallocPlg(bytes)
                                                           : zelrtCallocPlg(bytes, 1));
        // Odd slots come from calloc and must read as zero before the pattern is written. The
        // check has to precede the memset, which would hide stale data.
        if (blocks[k] == nullptr || (k % 2 == 1 && !filled(blocks[k], bytes, 0))) {
          ++faults;
          continue;
        }
        std::memset(blocks[k], pattern, bytes);
      }
      // The count covers only this thread's call, so it must be exactly 7 whatever the other
      // threads hold at that moment.
      if (zelrt::liveBlocks() != kCount) {
        ++faults;
      }
      // Slots 0, 3 and 6 are freed here, 1 and 4 are detached and handed over, and 2 and 5 stay
      // for endCall. The size expression must match the one in the allocation loop, or the pattern
      // check would look at the wrong bytes.
      for (std::size_t k = 0; k < kCount; ++k) {
        const std::size_t bytes = kSizes[(k + static_cast<std::size_t>(round)) % kCount];
        if (blocks[k] == nullptr || !filled(blocks[k], bytes, pattern)) {
          ++faults;
        } else if (k % 3 == 0) {
          zelrtFreePlg2018a(nullptr, blocks[k]);
        } else if (k % 3 == 1) {
          // The detach comes before the block is published, because another thread may free it as
          // soon as the lock is released. It must also precede endCall, which would reclaim the
          // block.
          zelrt::detachBlock(blocks[k]);
          std::lock_guard lock(handedMutex);
          handed.push_back(Handed{blocks[k], bytes, pattern});
        }
      }
      zelrt::endCall();
      if (zelrt::liveBlocks() != 0) {
        ++faults;
      }
      // Frees a block another thread (or this one) handed over.
      std::optional<Handed> h;
      {
        // The lock covers only the removal. Once popped, the entry belongs to this thread alone,
        // so checking and freeing it need no lock.
        std::lock_guard lock(handedMutex);
        if (!handed.empty()) {
          h = handed.back();
          handed.pop_back();
        }
      }
      if (h) {
        if (!filled(h->block, h->bytes, h->pattern)) {
          ++faults;
        }
        zelrt::freeDetached(h->block);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back(work, id);
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(faults.load(), 0);
  // The threads have been joined, so `handed` is read without the mutex. Without faults, each of
  // the 600 rounds adds two blocks and removes one, which leaves 600 detached blocks for the loop
  // below.
  EXPECT_EQ(zelrt::liveBlocksTotal(), before + handed.size());
  for (const Handed& h : handed) {
    EXPECT_TRUE(filled(h.block, h.bytes, h.pattern));
    zelrt::freeDetached(h.block);
  }
  EXPECT_EQ(zelrt::liveBlocksTotal(), before);
}

struct SizeMulCase {
  int32_t a, b;
  // When this is 1 the test expects an error and does not compare `product`, so the table gives 0
  // there.
  int32_t overflows; // 0 or 1
  int32_t product;
};

// GoogleTest finds this overload by argument type and prints a case as "480 x 640" instead of as
// raw bytes.
void PrintTo(const SizeMulCase& c, std::ostream* os) {
  *os << c.a << " x " << c.b;
}

class ZelrtSizeMul : public ::testing::TestWithParam<SizeMulCase> {};

TEST_P(ZelrtSizeMul, ReportsAProductBeyondInt32) {
  const SizeMulCase c = GetParam();
  int32_t got = 0;
  // `got` is captured by reference because run returns only the error, if there was one.
  auto e = run([&](const zelrtStack* sp) { got = zelrtSizeMulR2012b(c.a, c.b, &kRte, sp); });
  if (!c.overflows) {
    ASSERT_FALSE(e) << e->message;
    EXPECT_EQ(got, c.product);
    return;
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(e->identifier, "ZELRT:runTime:SizeOverflow");
  EXPECT_EQ(e->location.kind, zelrt::Location::Kind::RTE);
  EXPECT_EQ(e->location.function, "unitUnderTest");
  EXPECT_EQ(e->location.line, 12);
  EXPECT_EQ(e->location.column, 7);
  ASSERT_EQ(e->args.size(), 2u);
  // The error carries both operands in call order, not the overflowed product.
  EXPECT_EQ(e->args[0].value, c.a);
  EXPECT_EQ(e->args[1].value, c.b);
}

// The cases sit close to the limits: 46341 squared is 2147488281, just above 2147483647, and 65536
// x 32768 is 2^31, one too many. -2 x 1073741824 is exactly INT32_MIN and still fits. -65536 x
// 65536 is -2^32, whose low 32 bits are zero, so a check of the truncated product alone would miss
// it.
INSTANTIATE_TEST_SUITE_P(
    Products, ZelrtSizeMul,
    ::testing::Values(SizeMulCase{480, 640, 0, 307200}, SizeMulCase{0, 2147483647, 0, 0},
                      SizeMulCase{2147483647, 1, 0, 2147483647},
                      SizeMulCase{-2, 1073741824, 0, INT32_MIN}, SizeMulCase{46341, 46341, 1, 0},
                      SizeMulCase{65536, 32768, 1, 0}, SizeMulCase{-65536, 65536, 1, 0}));

TEST(ZelrtMemory, HeapAllocationErrorReportsOutOfMemoryWithTheRecord) {
  auto e = run([](const zelrtStack* sp) { zelrtHeapAllocationErrorR2012b(&kRte, sp); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->identifier, "ZELRT:runTime:OutOfMemory");
  EXPECT_EQ(e->location.kind, zelrt::Location::Kind::RTE);
  EXPECT_EQ(e->location.path, "tests/unit.cpp");
  EXPECT_NE(e->message.find("Out of memory"), std::string::npos);
}

TEST(ZelrtMemoryDeath, FreeingAForeignOrFreedBlockAborts) {
  int local = 0;
  // EXPECT_DEATH runs the statement in a child process and matches the text against its error
  // output, so the abort does not end this program, and the double free below leaves the parent's
  // accounts unchanged.
  EXPECT_DEATH(zelrtFreePlg2018a(nullptr, &local), "not allocated by this runtime");
  EXPECT_DEATH(
      {
        void* p = zelrtMallocPlg(8);
        zelrtFreePlg2018a(nullptr, p);
        zelrtFreePlg2018a(nullptr, p);
      },
      "freed twice");
}

} // namespace
