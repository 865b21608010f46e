/*
 * Turns Base64 text into bytes through a 256-entry rank table built at compile time. At a group
 * boundary DecodeBase64 takes four characters at once; when one of them is not in the alphabet it
 * goes on singly, holding the unfinished group in `bits` and `count`. Padding and the end of the
 * text both go through FlushGroup.
 */
#include "sources/base64.h"

#include <array>

namespace zorvane::sources {
namespace {

constexpr std::uint8_t kSkip = 0xFF;  // not in the alphabet
constexpr std::uint8_t kPad = 0xFE;   // "="

constexpr std::array<std::uint8_t, 256> MakeRanks() {
  std::array<std::uint8_t, 256> ranks{};
  for (auto& r : ranks) r = kSkip;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    ranks[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  ranks['='] = kPad;
  return ranks;
}
constexpr std::array<std::uint8_t, 256> kRanks = MakeRanks();

// The whole bytes of a group of `count` characters (2 or 3) whose bits are in `bits`.
std::uint8_t* FlushGroup(std::uint32_t bits, int count, std::uint8_t* out) {
  // Two characters carry 12 bits, one byte and 4 spare; three carry 18, two bytes and 2 spare. For
  // "TQ==", ranks 19 and 16 make 1232, and 1232 >> 4 is 77, "M". A lone character has only 6 bits
  // and yields nothing.
  if (count == 2) {
    *out++ = static_cast<std::uint8_t>(bits >> 4);
  } else if (count == 3) {
    *out++ = static_cast<std::uint8_t>(bits >> 10);
    *out++ = static_cast<std::uint8_t>(bits >> 2);
  }
  return out;
}

}  // namespace

std::size_t DecodeBase64(std::string_view text, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = in + text.size();
  std::uint8_t* const start = out;
  std::uint32_t bits = 0;
  int count = 0;  // characters of the group in `bits`
  while (in < end) {
    if (count == 0) {
      // Whole groups of four alphabet characters, the bulk of any encoded part.
      while (end - in >= 4) {
        const std::uint32_t a = kRanks[in[0]], b = kRanks[in[1]], c = kRanks[in[2]],
                            d = kRanks[in[3]];
        // Ranks end at 63 while kSkip and kPad both have the top bit set, so one test covers all
        // four.
        if (((a | b | c | d) & 0x80) != 0) break;
        const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        out += 3;
        in += 4;
      }
      if (in == end) break;
    }
    // A skipped character leaves `bits` and `count` alone, so a group may continue across a line
    // break.
    const std::uint8_t rank = kRanks[*in++];
    if (rank < 64) {
      bits = bits << 6 | rank;
      if (++count == 4) {
        out[0] = static_cast<std::uint8_t>(bits >> 16);
        out[1] = static_cast<std::uint8_t>(bits >> 8);
        out[2] = static_cast<std::uint8_t>(bits);
        out += 3;
        bits = 0;
        count = 0;
      }
    } else if (rank == kPad) {
      // The second "=" of a pair finds count 0 and writes nothing.
      out = FlushGroup(bits, count, out);
      bits = 0;
      count = 0;
    }
  }
  out = FlushGroup(bits, count, out);
  return static_cast<std::size_t>(out - start);
}

}  // namespace zorvane::sources
