// Bytes are moved with byte shuffles where the processor has them (checked
// at run time for SSSE3); elsewhere byte by byte.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PIXCONV_X86_SHUFFLE 1
#include <immintrin.h>

// Whether this processor has SSSE3's byte shuffle, asked once.
inline bool HasByteShuffle()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#else
#define PIXCONV_X86_SHUFFLE 0
#endif
