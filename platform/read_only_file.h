// ReadOnlyFile: a source file read through one reused read-ahead buffer, for parsers that read
// a file piece by piece and mostly front to back (the PST reader, its checker and its index
// recovery).
//
// Reads copy into the caller's buffer, so nothing handed out can change or vanish when the file
// does: a file that shrinks or is overwritten while it is read gives a kChanged error, never a
// signal. Memory is the window (kWindowSize) whatever the file's size. A read that follows the
// last one fills the whole window; a jump elsewhere reads only kJumpSize, so lookups scattered
// over a large file do not each pay for a full window. The file is checked for changes each
// time the window is filled. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"

namespace zorvane::platform {

// Bytes owned by the caller, with the reading side of a span.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  auto begin() const { return bytes_.begin(); }
  auto end() const { return bytes_.end(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::span<const std::uint8_t> first(std::size_t n) const { return span().first(n); }
  operator std::span<const std::uint8_t>() const { return bytes_; }  // NOLINT

 private:
  std::vector<std::uint8_t> bytes_;
};

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::unique_ptr<RandomAccessSource> source);
  ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
  ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens `path` through `fs` (FileSystem::Default() when null).
  static Result<ReadOnlyFile> Open(const std::string& path, FileSystem* fs = nullptr);

  const std::string& path() const { return source_->path(); }
  std::uint64_t size() const { return source_->size(); }
  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }

  // Fills `out` with the bytes at `offset`. The range must lie inside the file as opened.
  Status Read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The bytes [offset, offset + length) as a copy; empty when the range is outside the file or
  // could not be read (failure() then says why).
  ByteBuffer Bytes(std::uint64_t offset, std::uint64_t length) const;
  // The first read that failed, Ok when none did.
  const Status& failure() const { return failure_; }

  static constexpr std::size_t kWindowSize = 256 << 10;
  static constexpr std::size_t kJumpSize = 16 << 10;

 private:
  Status Fill(std::uint64_t offset, std::size_t length) const;

  std::unique_ptr<RandomAccessSource> source_;
  mutable std::vector<std::uint8_t> window_;
  mutable std::uint64_t window_start_ = 0;
  mutable std::size_t window_length_ = 0;
  mutable Status failure_;
};

}  // namespace zorvane::platform
