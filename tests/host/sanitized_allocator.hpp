// TAVLO_SANITIZED_ALLOCATOR is defined when a sanitizer runtime (AddressSanitizer,
// ThreadSanitizer) stands in for the C allocator and operator new: tests that watch or replace
// the allocator skip then.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVLO_SANITIZED_ALLOCATOR 1
#endif
#endif
