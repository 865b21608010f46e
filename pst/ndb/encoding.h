// The two block encodings of the PST format: "compressible" (a byte permutation) and "high"
// (a keyed three-rotor substitution). Both work in place on the payload of external data blocks.
// Pure functions over constant tables, safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "pst/ndb/format.h"

namespace zorvane::pst {

// The 768-byte substitution table (three permutations: R, S and I).
extern const std::uint8_t kCryptTable[768];

void PermuteDecode(std::span<std::uint8_t> data);
void PermuteEncode(std::span<std::uint8_t> data);
// Symmetric: the same call encodes and decodes. `key` is the low 32 bits of the block's BID.
void CyclicCode(std::span<std::uint8_t> data, std::uint32_t key);

// Decodes a data block's payload read from a file with the given method.
void DecodeBlock(BlockEncoding method, Bid bid, std::span<std::uint8_t> data);
// Encodes a payload for writing with the given method.
void EncodeBlock(BlockEncoding method, Bid bid, std::span<std::uint8_t> data);

}  // namespace zorvane::pst
