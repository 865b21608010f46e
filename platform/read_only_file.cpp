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

Result<ReadOnlyFile::Window*> ReadOnlyFile::Fill(std::uint64_t offset, std::size_t length) const {
  // The run this read continues (it starts inside a window or at most kJumpSize past its end),
  // else the window used least recently. A read further on is a jump: reading what lies between
  // would mostly fetch bytes that belong to other runs.
  Window* window = nullptr;
  for (Window& w : windows_) {
    if (w.length > 0 && offset >= w.start && offset <= w.start + w.length + kJumpSize) {
      window = &w;
      break;
    }
  }
  std::size_t size = kJumpSize;
  if (window != nullptr) {
    size = std::min(window->fill_size * 2, kWindowSize);
  } else {
    window = &windows_[0];
    for (Window& w : windows_) {
      if (w.last_used < window->last_used) window = &w;
    }
  }
  const std::uint64_t start = offset & ~std::uint64_t{4095};
  std::size_t want = std::max(size, static_cast<std::size_t>(offset - start) + length);
  want = static_cast<std::size_t>(std::min<std::uint64_t>(want, this->size() - start));
  window->length = 0;
  // Every fill makes sure the file is still the one opened, so a file rewritten in place is
  // noticed rather than read as a mix of two files.
  if (Status s = source_->CheckUnchanged(); !s.ok()) return s;
  if (window->bytes.size() < want) window->bytes.resize(std::max(want, kWindowSize));
  if (Status s = source_->ReadAt(start, std::span(window->bytes).first(want)); !s.ok()) return s;
  window->start = start;
  window->length = want;
  window->fill_size = size;
  return window;
}

ReadOnlyFile::Window* ReadOnlyFile::Holding(std::uint64_t offset, std::size_t length) const {
  for (Window& w : windows_) {
    if (w.length > 0 && offset >= w.start && offset + length <= w.start + w.length) return &w;
  }
  return nullptr;
}

Status ReadOnlyFile::ReadDirect(std::uint64_t offset, std::span<std::uint8_t> out) const {
  Status s = source_->CheckUnchanged();
  if (s.ok()) s = source_->ReadAt(offset, out);
  return s;
}

Status ReadOnlyFile::Checked(std::uint64_t offset, std::size_t length) const {
  if (Contains(offset, length)) return Status::Ok();
  return Status::Corruption("'" + path() + "': the range " + std::to_string(offset) + "+" +
                            std::to_string(length) + " lies outside the file");
}

Status ReadOnlyFile::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (Status s = Checked(offset, out.size()); !s.ok() || out.empty()) return s;
  Status s;
  if (out.size() > kWindowSize / 2) {
    // Large reads go straight to the caller's buffer.
    s = ReadDirect(offset, out);
  } else {
    Window* found = Holding(offset, out.size());
    if (found == nullptr) {
      auto filled = Fill(offset, out.size());
      if (filled.ok()) {
        found = *filled;
      } else {
        s = filled.status();
      }
    }
    if (found != nullptr) {
      found->last_used = ++clock_;
      std::memcpy(out.data(), found->bytes.data() + (offset - found->start), out.size());
    }
  }
  if (!s.ok() && failure_.ok()) failure_ = s;
  return s;
}

Status ReadOnlyFile::ReadScattered(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (Status s = Checked(offset, out.size()); !s.ok() || out.empty()) return s;
  if (const Window* w = Holding(offset, out.size()); w != nullptr) {
    std::memcpy(out.data(), w->bytes.data() + (offset - w->start), out.size());
    return Status::Ok();
  }
  Status s = ReadDirect(offset, out);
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
