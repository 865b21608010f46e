// CompoundFile: a read-only reader of compound files (the "structured storage" container of .msg
// files and older Office documents): a small file system of storages and streams kept in fixed-size
// sectors, with a sector allocation table, a mini stream for small streams and a directory.
//
// Only what a reader of the directory and its streams needs: no writing, no transactions. Both
// sector sizes are read (512 and 4096 bytes). Every sector number, chain, offset and size is
// checked against the file before it is used, and every chain is bounded by the number of
// sectors the file holds, so a damaged file gives an error naming the file and what is wrong,
// never a crash, a loop or an allocation larger than the file. The directory is read whole when
// the file is opened; streams are read on request. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"

namespace zorvane::sources {

class CompoundFile {
 public:
  enum class EntryType : std::uint8_t { kStorage = 1, kStream = 2, kRoot = 5 };

  struct Entry {
    std::string name;  // UTF-8
    EntryType type = EntryType::kStream;
    std::uint32_t start = 0;  // first sector (or mini sector) of a stream
    std::uint64_t size = 0;
    // A storage's children (entry indexes), in the directory's order; a child that could not be
    // placed (a damaged tree) is left out and said in damage().
    std::vector<std::uint32_t> children;
  };

  // Opens and checks the header, the allocation tables and the directory.
  static Result<std::unique_ptr<CompoundFile>> Open(const std::string& path,
                                                    platform::FileSystem* fs = nullptr);
  static Result<std::unique_ptr<CompoundFile>> Open(
      std::unique_ptr<platform::RandomAccessSource> source);
  // A compound file held in memory (an OLE object sent inside another format); `bytes` must
  // outlive the reader, and `name` stands for a path in its messages.
  static Result<std::unique_ptr<CompoundFile>> OpenBytes(const std::string& name,
                                                         std::span<const std::uint8_t> bytes);

  const std::string& path() const { return source_->path(); }
  static constexpr std::uint32_t kRoot = 0;
  const Entry& entry(std::uint32_t index) const { return entries_[index]; }
  // The child of `storage` with this name (compared case-insensitively in ASCII, as the
  // format's names are), if any.
  std::optional<std::uint32_t> Find(std::uint32_t storage, std::string_view name) const;
  // The whole stream. Streams larger than `limit` bytes are refused rather than read.
  Result<std::vector<std::uint8_t>> ReadStream(std::uint32_t index,
                                               std::uint64_t limit = UINT64_MAX) const;
  // What was wrong with the directory tree while it was read (empty when nothing).
  const std::string& damage() const { return damage_; }

 private:
  explicit CompoundFile(std::unique_ptr<platform::RandomAccessSource> source)
      : source_(std::move(source)) {}
  Status Load();
  Status LoadFat();
  Status LoadDirectory();
  Status LoadMiniStream();
  // The sectors of the chain starting at `first`, checked, up to `max_sectors` of them; `mini`
  // follows the mini stream's table instead.
  Result<std::vector<std::uint32_t>> Chain(std::uint32_t first, bool mini,
                                           std::uint64_t max_sectors, const char* what) const;
  Status ReadSector(std::uint32_t sector, std::size_t offset, std::span<std::uint8_t> out) const;
  Status Fail(const std::string& what) const;

  std::unique_ptr<platform::RandomAccessSource> source_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t sector_count_ = 0;  // sectors the file holds, the last possibly cut short
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<std::uint32_t> mini_stream_;  // the root entry's sectors
  std::uint64_t mini_stream_size_ = 0;
  std::vector<Entry> entries_;
  std::string damage_;
  // Header fields used after the header is gone.
  std::uint32_t fat_sectors_ = 0, first_directory_ = 0, first_mini_fat_ = 0, mini_fat_sectors_ = 0,
                first_difat_ = 0, difat_sectors_ = 0;
  std::vector<std::uint32_t> header_difat_;
};

// The file an OLE object's storage carries, when it is one a reader can open as a file: the file
// of a packaged object, else the object's contents stream. Empty when there is neither.
std::optional<std::vector<std::uint8_t>> OleObjectFile(const CompoundFile& file,
                                                       std::uint32_t storage);

}  // namespace zorvane::sources
