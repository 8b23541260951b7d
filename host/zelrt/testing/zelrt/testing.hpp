// Hooks of the generated-code runtime for tests and benchmarks: counts of the accounting, the
// state of the trap, the FFT plan cache and injected failures. Not part of the API that host
// programs use: only targets that link zelrt_testing see this header. Set the failure hooks
// while no module call runs.
#pragma once

#include <cstdint>
#include <optional>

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

// The transforms behind the FFT entry points: FFTW 3 plans, or the vector transforms built for
// AVX-512, AVX2 or any processor (all three give the same bits). TAVLO_FFT chooses, once: unset,
// empty or "auto" (the widest this processor runs), "avx512", "avx2", "portable" or "fftw".
enum class FftPath : int32_t { Fftw, Avx512, Avx2, Portable };
// "fftw", "avx512", "avx2", "portable": the names TAVLO_FFT takes.
ZELRT_API const char* fftPathName(FftPath path);
ZELRT_API bool fftPathSupported(FftPath path);
// The path the next transform takes; none when TAVLO_FFT names no path this processor runs
// (every transform then fails, saying why).
ZELRT_API std::optional<FftPath> fftActivePath();
// Use this path in place of TAVLO_FFT's choice (nullopt: back to it). Returns false, changing
// nothing, when this processor cannot run the path.
ZELRT_API bool fftUsePath(std::optional<FftPath> path);

// Plan caches of the entry points (both paths): plans made so far, and dropping them. Dropping
// is safe while other threads transform: a plan a batch is running lives until it is done.
ZELRT_API std::size_t fftPlanCount();
ZELRT_API void fftClearPlans();
// The n-th FFT plan made from now (1-based) is refused as if FFTW could not make it, so the
// entry point records a failure; 0 disables. Cached plans are not made again: clear them first
// to make a batch plan.
ZELRT_API void fftFailPlanAfter(std::size_t n);

} // namespace zelrt
