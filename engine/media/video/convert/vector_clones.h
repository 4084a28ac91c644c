#pragma once

// Hot loops are compiled twice, for the x86-64 baseline and for AVX2, and the loader picks the
// one the processor runs. Both clones come from the same source, so they give the same bytes.
// ThreadSanitizer cannot run the loader's chooser (it runs before the sanitizer is ready), so a
// thread-sanitized build keeps the baseline form only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define KX_VECTOR_CLONES __attribute__((target_clones("default", "avx2")))
#else
#define KX_VECTOR_CLONES
#endif
