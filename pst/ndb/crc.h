// The CRC-32 of the PST format (reflected polynomial 0xEDB88320, seed 0, no final inversion),
// used for the header, pages and blocks. Computed slicing-by-8 over compile-time tables.
// Pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace zorvane::pst {

std::uint32_t ComputeCrc(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0);

}  // namespace zorvane::pst
