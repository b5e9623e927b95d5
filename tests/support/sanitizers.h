// Whether this program was built with AddressSanitizer or ThreadSanitizer, for tests
// that cannot run beside one (the memory they need, or descriptors the sanitizer's own
// runtime needs). GCC says so with __SANITIZE_*__, Clang with __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELK_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELK_UNDER_SANITIZER 1
#endif
#endif
#ifndef PELK_UNDER_SANITIZER
#define PELK_UNDER_SANITIZER 0
#endif
