// Hooks of the generated-code runtime for tests and benchmarks: counts of the accounting, the
// state of the trap, the FFT plan cache and injected failures. Not part of the API that host
// programs use: only targets that link zelrt_testing see this header. Set the failure hooks
// while no module call runs.
#pragma once

#include <csetjmp>
#include <cstddef>

#include "zelrt/runtime.hpp"

namespace zelrt {

// Blocks of the current call still live.
ZELRT_API std::size_t liveBlocks();
// Total blocks live in the process through this allocator.
ZELRT_API std::size_t liveBlocksTotal();
// Allocations on this thread since zelrtClearAllocCountR2012b last ran.
ZELRT_API std::size_t allocationsSinceClear();
// The n-th allocation from now (1-based, counted over all threads) fails; 0 disables.
ZELRT_API void failAllocationAfter(std::size_t n);

// Whether the shell marked the current call as running through the just-in-time runtime.
ZELRT_API bool simulatedThroughJit();
// The jump target currently registered on this thread (null when none).
ZELRT_API jmp_buf* currentJumpBuffer();
ZELRT_API void setCurrentJumpBuffer(jmp_buf* buffer);

// FFT plan cache of the entry points: plans made so far, and dropping them.
ZELRT_API std::size_t fftPlanCount();
ZELRT_API void fftClearPlans();
// The n-th FFT plan made from now (1-based) is refused as if FFTW could not make it, so the
// entry point records a failure; 0 disables. Cached plans are not made again: clear them first
// to make a batch plan.
ZELRT_API void fftFailPlanAfter(std::size_t n);

} // namespace zelrt
