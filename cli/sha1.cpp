/*
 * Computes SHA-1 incrementally: Update cuts the input into 64-byte blocks, Block folds each into
 * the five state words, and FinishHex pads the message and prints the state. Bytes short of a full
 * block wait in the buffer between calls. The padding goes through Update too, so finishing alters
 * the state.
 */
#include "cli/sha1.h"

#include <cstdio>

namespace zorvane::cli {
namespace {
// `n` must stay within 1..31, since a shift by 32 is undefined; the callers pass 1, 5 and 30.
std::uint32_t Rol(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
}  // namespace

Sha1::Sha1() : h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Sha1::Block(const std::uint8_t* p) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
           (std::uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
  }
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    std::uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void Sha1::Update(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  if (buffered_ > 0) {
    while (buffered_ < 64 && i < bytes.size()) buffer_[buffered_++] = bytes[i++];
    if (buffered_ < 64) return;
    Block(buffer_.data());
    buffered_ = 0;
  }
  for (; i + 64 <= bytes.size(); i += 64) Block(bytes.data() + i);
  while (i < bytes.size()) buffer_[buffered_++] = bytes[i++];
}

std::string Sha1::FinishHex() {
  // Taken before the padding, which Update also adds to length_.
  std::uint64_t bits = length_ * 8;
  std::uint8_t pad[72] = {0x80};
  // Fills up to 56 bytes modulo 64, leaving eight for the length: 3 buffered bytes get 53, while
  // 60 get 60 and run into a second block.
  std::size_t pad_len = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
  Update(std::span(pad, pad_len));
  std::uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(std::span(len, 8));
  // The digest is the five state words, big-endian.
  char hex[41];
  std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", h_[0], h_[1], h_[2], h_[3], h_[4]);
  return hex;
}

}  // namespace zorvane::cli
