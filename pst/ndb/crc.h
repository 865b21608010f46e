// The CRC-32 of the PST format (reflected polynomial 0xEDB88320, seed 0, no final inversion),
// used for the header, pages and blocks. It is the standard CRC-32 with its register inverted
// on the way in and out, so it is computed by libdeflate, which uses the processor's carry-less
// multiply where there is one. Pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace zorvane::pst {

std::uint32_t ComputeCrc(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0);

}  // namespace zorvane::pst
