// Little-endian loads from byte spans, for the parsers of every layer.
//
// The PST format is little-endian throughout. These helpers read from a caller-checked position
// (the caller has verified the range already); `ByteReader` adds the check for code that walks
// a structure field by field. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zorvane::pst {

using Bytes = std::span<const std::uint8_t>;

inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t LoadU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadU32(p)) |
         (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32);
}

inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads fields from a span; every read is checked and a short read leaves ok() false and
// yields zero, so a parser can read a whole record and test once at the end.
class ByteReader {
 public:
  explicit ByteReader(Bytes bytes, std::size_t offset = 0) : bytes_(bytes), pos_(offset) {
    if (offset > bytes.size()) ok_ = false;
  }

  std::uint8_t U8() { return Has(1) ? bytes_[pos_++] : Fail<std::uint8_t>(); }
  std::uint16_t U16() { return Take<std::uint16_t>(2, LoadU16); }
  std::uint32_t U32() { return Take<std::uint32_t>(4, LoadU32); }
  std::uint64_t U64() { return Take<std::uint64_t>(8, LoadU64); }
  // A 4- or 8-byte field, widened: the one place where the ANSI and Unicode layouts differ.
  std::uint64_t Wide(bool eight) { return eight ? U64() : U32(); }
  void Skip(std::size_t n) {
    if (Has(n)) pos_ += n;
  }

  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }

 private:
  bool Has(std::size_t n) {
    if (ok_ && n <= bytes_.size() - pos_) return true;
    ok_ = false;
    return false;
  }
  template <typename T>
  T Fail() {
    ok_ = false;
    return T{};
  }
  template <typename T, typename F>
  T Take(std::size_t n, F load) {
    if (!Has(n)) return T{};
    T v = load(bytes_.data() + pos_);
    pos_ += n;
    return v;
  }

  Bytes bytes_;
  std::size_t pos_;
  bool ok_ = true;
};

}  // namespace zorvane::pst
