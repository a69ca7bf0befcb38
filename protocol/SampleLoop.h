#pragma once

// The sample loops are compiled for several instruction sets and the loader picks the widest the
// processor offers, so AVX2 and AVX-512 machines fill 32 or 64 bytes per instruction while the
// binary still runs on any x86-64. Mark a function SAMPLE_LOOP
// (at namespace scope) to have it compiled so.
// ThreadSanitizer instruments the function with which the loader picks a clone, and the loader
// calls it before the sanitizer's runtime is set up: a TSan build keeps the plain loops.
#if defined(__SANITIZE_THREAD__)
#define SAMPLE_LOOP
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SAMPLE_LOOP
#endif
#endif
#if defined(__x86_64__) && defined(__has_attribute) && !defined(SAMPLE_LOOP)
#if __has_attribute(target_clones)
#define SAMPLE_LOOP __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
#endif
#ifndef SAMPLE_LOOP
#define SAMPLE_LOOP
#endif
