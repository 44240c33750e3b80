/*
 * crc32_fold.cpp --
 *
 *	CRC-32 by folding with carry-less multiplication (PCLMULQDQ), after
 *	Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
 *	Instruction" for the bit-reflected polynomial 0xEDB88320.  Four
 *	128-bit lanes fold 64 bytes per step; they are folded into one, the
 *	remaining 16-byte blocks folded in, and the 128-bit remainder reduced
 *	to 64 and then, by Barrett reduction, to 32 bits.
 *
 *	The constants are x^k mod P(x), bit-reflected and shifted, for the
 *	fold distances used: 512 + 64 and 512 (four lanes), 128 + 64 and 128
 *	(one lane), 64 (128 to 64 bits), and the Barrett pair (P(x) and
 *	x^64 / P(x)).
 */

#include "archiver/compress/crc32_fold.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTROVE_CRC32_FOLDING 1
#endif

namespace archiver {

namespace {

/* Data shorter than this goes to zlib at once; the folding needs 64. */
constexpr std::size_t FOLD_MINIMUM = 64;

uint32_t zlib_crc32(uint32_t crc, const unsigned char *data, std::size_t length)
{
    /* zlib takes at most a uInt per call. */
    while (length > 0) {
        uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(crc32(crc, data, chunk));
        data += chunk;
        length -= chunk;
    }
    return crc;
}

#ifdef KESTROVE_CRC32_FOLDING

alignas(16) const uint64_t K1K2[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const uint64_t K3K4[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const uint64_t K5K0[2] = {0x0163cd6124, 0x0000000000};
alignas(16) const uint64_t POLY[2] = {0x01db710641, 0x01f7011641};

/*
 * fold_crc32 --
 *	The CRC register (not inverted: zlib's value complemented) after
 *	length bytes; length is at least 64 and a multiple of 16.
 */
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_crc32(const unsigned char *buf,
                                                               std::size_t length,
                                                               uint32_t crc)
{
    __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
    x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x00));
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x10));
    x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x20));
    x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(K1K2));
    buf += 64;
    length -= 64;

    while (length >= 64) {
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        y5 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x00));
        y6 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x10));
        y7 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x20));
        y8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64;
        length -= 64;
    }

    /* Four lanes into one. */
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(K3K4));
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);

    while (length >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        length -= 16;
    }

    /* 128 bits to 64. */
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(K5K0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    /* Barrett reduction to 32 bits. */
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(POLY));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool cpu_can_fold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * update_crc32 --
 *
 *	Extends crc over length bytes of data.
 *
 * Results:
 *	zlib's crc32(crc, data, length).
 *
 *----------------------------------------------------------------------
 */
uint32_t update_crc32(uint32_t crc, const unsigned char *data, std::size_t length)
{
#ifdef KESTROVE_CRC32_FOLDING
    if (length >= FOLD_MINIMUM && cpu_can_fold()) {
        std::size_t bulk = length & ~static_cast<std::size_t>(15);
        crc = ~fold_crc32(data, bulk, ~crc);
        data += bulk;
        length -= bulk;
    }
#endif
    return zlib_crc32(crc, data, length);
}

} // namespace archiver
