#pragma once

// VP_AVX2_CLONES compiles a function twice, for AVX2 and for any x86-64, and the
// loader picks one for the processor. ThreadSanitizer cannot run that choice (the
// loader runs it before the sanitizer's runtime is up), and clang cannot clone
// function templates, so those builds, and other processors, get the one plain
// version.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VP_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VP_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && !defined(VP_THREAD_SANITIZER) && !defined(__clang__)
#define VP_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VP_AVX2_CLONES
#endif
