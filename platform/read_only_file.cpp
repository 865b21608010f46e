#include "platform/read_only_file.h"

#include <algorithm>
#include <cstring>

namespace zorvane::platform {

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<RandomAccessSource> source)
    : source_(std::move(source)) {}

Result<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path, FileSystem* fs) {
  auto source = (fs != nullptr ? *fs : FileSystem::Default()).OpenSource(path);
  if (!source.ok()) return source.status();
  return ReadOnlyFile(std::move(*source));
}

Status ReadOnlyFile::Fill(std::uint64_t offset, std::size_t length) const {
  const std::uint64_t window_end = window_start_ + window_length_;
  const bool onward =
      window_length_ > 0 && offset >= window_start_ && offset < window_end + kWindowSize;
  std::uint64_t start = offset & ~std::uint64_t{4095};
  std::size_t want = std::max<std::size_t>(onward ? kWindowSize : kJumpSize,
                                           static_cast<std::size_t>(offset - start) + length);
  want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size() - start));
  window_length_ = 0;
  // Every refill makes sure the file is still the one opened, so a file rewritten in place
  // is noticed rather than read as a mix of two files.
  if (Status s = source_->CheckUnchanged(); !s.ok()) return s;
  if (window_.size() < want) window_.resize(std::max(want, kWindowSize));
  if (Status s = source_->ReadAt(start, std::span(window_).first(want)); !s.ok()) return s;
  window_start_ = start;
  window_length_ = want;
  return Status::Ok();
}

Status ReadOnlyFile::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!Contains(offset, out.size())) {
    return Status::Corruption("'" + path() + "': the range " + std::to_string(offset) + "+" +
                              std::to_string(out.size()) + " lies outside the file");
  }
  if (out.empty()) return Status::Ok();
  Status s;
  if (out.size() > kWindowSize / 2) {
    // Large reads go straight to the caller's buffer.
    s = source_->CheckUnchanged();
    if (s.ok()) s = source_->ReadAt(offset, out);
  } else {
    if (offset < window_start_ || offset + out.size() > window_start_ + window_length_) {
      s = Fill(offset, out.size());
    }
    if (s.ok()) std::memcpy(out.data(), window_.data() + (offset - window_start_), out.size());
  }
  if (!s.ok() && failure_.ok()) failure_ = s;
  return s;
}

ByteBuffer ReadOnlyFile::Bytes(std::uint64_t offset, std::uint64_t length) const {
  if (!Contains(offset, length)) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (!Read(offset, bytes).ok()) return {};
  return ByteBuffer(std::move(bytes));
}

}  // namespace zorvane::platform
