// ReadOnlyFile: a source file read through a few reused read-ahead windows, for parsers that
// read a file piece by piece and mostly front to back (the PST reader, its checker and its index
// recovery).
//
// Reads copy into the caller's buffer, so nothing handed out can change or vanish when the file
// does: a file that shrinks or is overwritten while it is read gives a kChanged error, never a
// signal. A reader follows several runs at once (an attachment's blocks, the B-tree pages that
// find them, the next message's heap), so each run keeps a window of its own, the least recently
// used giving way to a new one: a jump elsewhere does not throw away the run it left. A window
// starts at kJumpSize (and kJumpBack before the read, where an item's other blocks often lie)
// and doubles each time its run is read on, up to kWindowSize, so a run left early costs little.
// A call to read costs the system about as much as copying tens of kilobytes, so a few bytes
// read for nothing cost less than a second call. Index pages read apart (ReadScattered) have
// kPageWindows small windows of their own, as the pages a walk asks for next lie near one
// another. Memory is at most kWindows windows of kWindowSize and the page windows, whatever the
// file's size.
//
// Whether the file is still the one opened is checked when a window is filled after kCheckBytes
// were read or kCheckInterval passed since the last check, and whenever a caller asks
// (CheckUnchanged): a caller that makes final what it read (a copied item) asks first, so a
// file rewritten meanwhile is never taken for the one opened. One thread at a time.
#pragma once

#include <array>
#include <chrono>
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
  // kChanged (also kept as failure()) when the file is no longer the one opened: another size,
  // written since, replaced in place.
  Status CheckUnchanged() const;

  static constexpr std::size_t kWindowSize = 256 << 10;
  static constexpr std::size_t kJumpSize = 8 << 10;  // most jumps read one item's blocks
  static constexpr std::size_t kJumpBack = 4 << 10;
  static constexpr std::size_t kWindows = 4;
  static constexpr std::size_t kPageWindowSize = 32 << 10;
  static constexpr std::size_t kPageWindows = 2;  // the two B-trees
  static constexpr std::uint64_t kCheckBytes = 8 << 20;
  static constexpr std::chrono::milliseconds kCheckInterval{10};

 private:
  struct Window {
    // Not zeroed when made: only [0, length) is ever read, and a fill writes all of it. (A file
    // opened for a moment, as each source is while a merge is prepared, would otherwise clear
    // a megabyte of windows it never reads.)
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    void Reserve(std::size_t size) {
      if (capacity >= size) return;
      bytes.reset(new std::uint8_t[size]);
      capacity = size;
    }
    std::uint64_t start = 0;
    std::size_t length = 0;       // 0: empty
    std::size_t fill_size = 0;    // how much its last fill asked for
    std::uint64_t last_used = 0;  // for choosing the one to give way
  };
  // A window holding [offset, offset + length), filled for it.
  Result<Window*> Fill(std::uint64_t offset, std::size_t length) const;
  // A page window holding [offset, offset + length), filled for it.
  Result<Window*> FillPageWindow(std::uint64_t offset, std::size_t length) const;
  // The window (a page window too when `pages`) that holds [offset, offset + length), or null.
  Window* Holding(std::uint64_t offset, std::size_t length, bool pages) const;
  // Before `bytes` more are read: checks the file is unchanged when a check is due.
  Status CheckIfDue(std::size_t bytes) const;
  // Reads straight into `out`, checking the file first when that is due.
  Status ReadDirect(std::uint64_t offset, std::span<std::uint8_t> out) const;
  Status Checked(std::uint64_t offset, std::size_t length) const;

  std::unique_ptr<RandomAccessSource> source_;
  mutable std::array<Window, kWindows> windows_;
  mutable std::array<Window, kPageWindows> page_windows_;
  mutable std::uint64_t unchecked_bytes_ = 0;  // read since the last check
  mutable std::chrono::steady_clock::time_point checked_at_;
  mutable bool checked_ = false;
  mutable std::uint64_t clock_ = 0;
  mutable Status failure_;
};

}  // namespace zorvane::platform
