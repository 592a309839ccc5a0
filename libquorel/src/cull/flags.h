// One visibility flag an element, kept as bits: element i is bit i % 64 of
// word i / 64, each word 8 bytes in the machine's byte order, read and
// written through memcpy so that any byte buffer may hold them. A chunk of
// 64 bodies then has its flags in one word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorel {

// Elements a flag word holds.
constexpr std::size_t FLAG_WORD_BITS = 64;

// Bytes that hold the flags of `elements` elements.
inline std::size_t flagBytes(std::size_t elements) {
    return (elements + FLAG_WORD_BITS - 1) / FLAG_WORD_BITS * sizeof(std::uint64_t);
}

// Flag word w.
inline std::uint64_t flagWord(const std::uint8_t* flags, std::size_t w) {
    std::uint64_t word;
    std::memcpy(&word, flags + w * sizeof word, sizeof word);
    return word;
}

// Sets in word w the flags of `bits`.
inline void setFlagBits(std::uint8_t* flags, std::size_t w, std::uint64_t bits) {
    const std::uint64_t word = flagWord(flags, w) | bits;
    std::memcpy(flags + w * sizeof word, &word, sizeof word);
}

// Makes the flags of elements first to first + count - 1 (count at most
// FLAG_WORD_BITS) those of `bits`: bit k for element first + k.
inline void writeFlagBitsAt(std::uint8_t* flags, std::size_t first, std::size_t count, std::uint64_t bits) {
    const std::uint64_t mask = count >= FLAG_WORD_BITS ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    bits &= mask;
    const std::size_t w = first / FLAG_WORD_BITS, bit = first % FLAG_WORD_BITS;
    std::uint64_t word = (flagWord(flags, w) & ~(mask << bit)) | bits << bit;
    std::memcpy(flags + w * sizeof word, &word, sizeof word);
    if (bit == 0 || (mask >> (FLAG_WORD_BITS - bit)) == 0) return;
    word = (flagWord(flags, w + 1) & ~(mask >> (FLAG_WORD_BITS - bit))) | bits >> (FLAG_WORD_BITS - bit);
    std::memcpy(flags + (w + 1) * sizeof word, &word, sizeof word);
}

// Whether element i's flag is set.
inline bool flagSet(const std::uint8_t* flags, std::size_t i) {
    return (flagWord(flags, i / FLAG_WORD_BITS) >> (i % FLAG_WORD_BITS)) & 1;
}

// Sets the flag of element i.
inline void setFlag(std::uint8_t* flags, std::size_t i) {
    setFlagBits(flags, i / FLAG_WORD_BITS, std::uint64_t{1} << (i % FLAG_WORD_BITS));
}

// Sets the flags of elements first to first + count - 1.
inline void setFlagRun(std::uint8_t* flags, std::size_t first, std::size_t count) {
    while (count > 0) {
        const std::size_t bit = first % FLAG_WORD_BITS;
        const std::size_t n = count < FLAG_WORD_BITS - bit ? count : FLAG_WORD_BITS - bit;
        const std::uint64_t bits =
            n == FLAG_WORD_BITS ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << bit;
        setFlagBits(flags, first / FLAG_WORD_BITS, bits);
        first += n;
        count -= n;
    }
}

}  // namespace quorel
