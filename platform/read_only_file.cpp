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

Status ReadOnlyFile::CheckUnchanged() const {
  Status s = source_->CheckUnchanged();
  if (!s.ok()) {
    if (failure_.ok()) failure_ = s;
    return s;
  }
  unchecked_bytes_ = 0;
  checked_at_ = std::chrono::steady_clock::now();
  checked_ = true;
  return s;
}

Status ReadOnlyFile::CheckIfDue(std::size_t bytes) const {
  // Every check costs a call into the system: they are spaced by bytes and by time, so that a
  // file rewritten in place is noticed within a few megabytes or milliseconds of reading, and
  // always by the caller's own check before it keeps a result.
  unchecked_bytes_ += bytes;
  if (checked_ && unchecked_bytes_ < kCheckBytes &&
      std::chrono::steady_clock::now() - checked_at_ < kCheckInterval) {
    return Status::Ok();
  }
  return CheckUnchanged();
}

Result<ReadOnlyFile::Window*> ReadOnlyFile::Fill(std::uint64_t offset, std::size_t length) const {
  // The run this read continues (it starts inside a window or right at its end), else the
  // window used least recently. A read further on is a jump: the bytes between mostly belong
  // to other items, and a window that grew on such reads would fetch them for nothing.
  Window* window = nullptr;
  for (Window& w : windows_) {
    if (w.length > 0 && offset >= w.start && offset <= w.start + w.length) {
      window = &w;
      break;
    }
  }
  std::uint64_t start = offset & ~std::uint64_t{4095};
  std::size_t size = kJumpSize;
  if (window != nullptr) {
    size = std::min(window->fill_size * 2, kWindowSize);
  } else {
    window = &windows_[0];
    for (Window& w : windows_) {
      if (w.last_used < window->last_used) window = &w;
    }
    // An item's blocks are written together, and the one read first is not always the first
    // of them.
    const std::uint64_t back = std::min<std::uint64_t>(start, kJumpBack);
    start -= back;
    size += static_cast<std::size_t>(back);
  }
  std::size_t want = std::max(size, static_cast<std::size_t>(offset - start) + length);
  want = static_cast<std::size_t>(std::min<std::uint64_t>(want, this->size() - start));
  window->length = 0;
  if (Status s = CheckIfDue(want); !s.ok()) return s;
  window->Reserve(std::max(want, kWindowSize));
  if (Status s = source_->ReadAt(start, std::span(window->bytes.get(), want)); !s.ok()) return s;
  window->start = start;
  window->length = want;
  window->fill_size = size;
  return window;
}

Result<ReadOnlyFile::Window*> ReadOnlyFile::FillPageWindow(std::uint64_t offset,
                                                           std::size_t length) const {
  Window* window = &page_windows_[0];
  for (Window& w : page_windows_) {
    if (w.last_used < window->last_used) window = &w;
  }
  const std::uint64_t start = offset & ~std::uint64_t{kPageWindowSize - 1};
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
      std::max<std::uint64_t>(kPageWindowSize, offset + length - start), this->size() - start));
  window->length = 0;
  if (Status s = CheckIfDue(want); !s.ok()) return s;
  window->Reserve(want);
  if (Status s = source_->ReadAt(start, std::span(window->bytes.get(), want)); !s.ok()) return s;
  window->start = start;
  window->length = want;
  return window;
}

ReadOnlyFile::Window* ReadOnlyFile::Holding(std::uint64_t offset, std::size_t length,
                                            bool pages) const {
  for (Window& w : windows_) {
    if (w.length > 0 && offset >= w.start && offset + length <= w.start + w.length) return &w;
  }
  if (!pages) return nullptr;
  for (Window& w : page_windows_) {
    if (w.length > 0 && offset >= w.start && offset + length <= w.start + w.length) return &w;
  }
  return nullptr;
}

Status ReadOnlyFile::ReadDirect(std::uint64_t offset, std::span<std::uint8_t> out) const {
  Status s = CheckIfDue(out.size());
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
    Window* found = Holding(offset, out.size(), false);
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
      std::memcpy(out.data(), found->bytes.get() + (offset - found->start), out.size());
    }
  }
  if (!s.ok() && failure_.ok()) failure_ = s;
  return s;
}

Status ReadOnlyFile::ReadScattered(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (Status s = Checked(offset, out.size()); !s.ok() || out.empty()) return s;
  Status s;
  Window* found = Holding(offset, out.size(), true);
  if (found == nullptr && out.size() <= kPageWindowSize / 2) {
    auto filled = FillPageWindow(offset, out.size());
    if (filled.ok()) {
      found = *filled;
    } else {
      s = filled.status();
    }
  } else if (found == nullptr) {
    s = ReadDirect(offset, out);
  }
  if (found != nullptr) {
    // A page window's use is its own: the runs' windows keep their order.
    if (std::find_if(page_windows_.begin(), page_windows_.end(),
                     [found](const Window& w) { return &w == found; }) != page_windows_.end()) {
      found->last_used = ++clock_;
    }
    std::memcpy(out.data(), found->bytes.get() + (offset - found->start), out.size());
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
