// SPDX-License-Identifier: MIT
// Hot row loops are written as plain loops that the compiler vectorizes. On x86-64 a
// function marked LUMORA_VECTOR_CLONES is also built for AVX2 and picked at load time;
// every build gives the same integers, only the lane width differs. clang (the fuzz
// build) cannot clone templates, so it gets the default build only.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && \
    !defined(LUMORA_NO_CLONES)
#define LUMORA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMORA_VECTOR_CLONES
#endif
