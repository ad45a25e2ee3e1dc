#pragma once

// Marks a function whose loops the compiler should vectorise: plain stride-1
// loops over restrict pointers. GCC vectorises such loops at -O3 but, with its
// cheapest cost model, hardly at all at -O2; the attribute asks for the full
// cost model at either level. On x86-64 the function is also compiled for AVX2
// beside the baseline, and the dynamic loader picks the copy the processor
// runs: the baseline's SSE2 has no byte shuffles, so byte reversal and
// three-byte interleaving only vectorise in the AVX2 copy. ThreadSanitizer
// instruments the loader's chooser, which then runs before its runtime is up,
// so its builds keep the baseline copy alone; so do clang's, which cannot clone
// function templates.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZLK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZLK_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && !defined(ZLK_THREAD_SANITIZER)
#define ZLK_AVX2_COPY 1
#endif

#if defined(__GNUC__) && !defined(__clang__)
#if defined(ZLK_AVX2_COPY)
#define ZLK_VECTOR_LOOP                                                   \
    __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic"), \
                   target_clones("avx2", "default")))
#else
#define ZLK_VECTOR_LOOP __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
#else
#define ZLK_VECTOR_LOOP
#endif
