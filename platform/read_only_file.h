// ReadOnlyFile: a source file read through a few reused read-ahead windows, for parsers that
// read a file piece by piece and mostly front to back (the PST reader, its checker and its index
// recovery).
//
// Reads copy into the caller's buffer, so nothing handed out can change or vanish when the file
// does: a file that shrinks or is overwritten while it is read gives a kChanged error, never a
// signal. A reader follows several runs at once (an attachment's blocks, the B-tree pages that
// find them, the next message's heap), so each run keeps a window of its own, the least recently
// used giving way to a new one: a jump elsewhere does not throw away the run it left. A window
// starts at kJumpSize and doubles each time its run is read on, up to kWindowSize, so a run left
// early costs little and bytes between runs are not read for nothing. Memory is at most kWindows
// windows of kWindowSize, whatever the file's size. The file is checked for changes each time a
// window is filled. One thread at a time.
#pragma once

#include <array>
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
  // The same for a small read that lies apart from the runs being read (an index page): taken
  // from a window that holds it, else read alone, no window filled or given way.
  Status ReadScattered(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The bytes [offset, offset + length) as a copy; empty when the range is outside the file or
  // could not be read (failure() then says why).
  ByteBuffer Bytes(std::uint64_t offset, std::uint64_t length) const;
  // The first read that failed, Ok when none did.
  const Status& failure() const { return failure_; }

  static constexpr std::size_t kWindowSize = 256 << 10;
  static constexpr std::size_t kJumpSize = 4 << 10;  // a page: most jumps read one item
  static constexpr std::size_t kWindows = 4;

 private:
  struct Window {
    std::vector<std::uint8_t> bytes;
    std::uint64_t start = 0;
    std::size_t length = 0;       // 0: empty
    std::size_t fill_size = 0;    // how much its last fill asked for
    std::uint64_t last_used = 0;  // for choosing the one to give way
  };
  // A window holding [offset, offset + length), filled for it.
  Result<Window*> Fill(std::uint64_t offset, std::size_t length) const;
  // The window that holds [offset, offset + length), or null.
  Window* Holding(std::uint64_t offset, std::size_t length) const;
  // Checks the file is unchanged, then reads straight into `out`.
  Status ReadDirect(std::uint64_t offset, std::span<std::uint8_t> out) const;
  Status Checked(std::uint64_t offset, std::size_t length) const;

  std::unique_ptr<RandomAccessSource> source_;
  mutable std::array<Window, kWindows> windows_;
  mutable std::uint64_t clock_ = 0;
  mutable Status failure_;
};

}  // namespace zorvane::platform
