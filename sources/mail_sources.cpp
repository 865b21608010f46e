#include "sources/mail_sources.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/files.h"
#include "pst/messaging/message_writer.h"
#include "pst/messaging/store_writer.h"
#include "sources/mime_mail.h"
#include "sources/msg/msg_file.h"
#include "sources/pim/icalendar.h"
#include "sources/pim/vcard.h"

namespace zorvane::sources {
namespace fs = std::filesystem;
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && Lower(s.substr(s.size() - suffix.size())) == suffix;
}

// A file opened read-only, closed when done.
class ReadFile {
 public:
  explicit ReadFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
  ~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Bytes read (0 at the end), or -1 with errno set.
  ssize_t Read(char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

Status ReadError(const std::string& path, int error) {
  return Status::IOError(path + ": " + platform::SystemErrorText(error));
}

// The first bytes of a regular file (fewer when it is shorter).
std::string Head(const std::string& path, std::size_t size) {
  ReadFile file(path);
  if (!file.ok()) return {};
  std::string head(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = file.Read(head.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

bool IsPostmark(std::string_view line) {
  if (!StartsWith(line, "From ")) return false;
  std::string_view rest = line.substr(5);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  const auto space = rest.find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  const std::string_view date = rest.substr(space + 1);
  return date.find(':') != std::string_view::npos &&
         std::any_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsEmptyLine(std::string_view line) { return line == "\n" || line == "\r\n"; }

// Whether text starts like an Internet message: a header line ("Name: value").
bool LooksLikeHeaders(std::string_view head) {
  std::size_t start = 0;
  int headers = 0;
  while (start < head.size() && headers < 3) {
    const auto end = head.find('\n', start);
    std::string_view line =
        head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] != ' ' && line[0] != '\t') {
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return false;
      for (char c : line.substr(0, colon)) {
        if (c <= 32 || c >= 127) return false;
      }
      ++headers;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return headers > 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsMaildir(const std::string& path) {
  return IsDirectory(path + "/cur") && IsDirectory(path + "/new");
}

// The entries of a folder, sorted by name; hidden ones only when `hidden`.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Stem(const std::string& name) {
  for (const char* extension : {".mbox", ".mbx", ".eml", ".msg", ".vcf", ".ics"}) {
    if (EndsWithNoCase(name, extension) && name.size() > std::strlen(extension)) {
      return name.substr(0, name.size() - std::strlen(extension));
    }
  }
  return name;
}

std::uint64_t FileTimeOfFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return FileTimeFromUnix(info.st_mtime);
}

// Bytes of regular files under `path` (for progress); bounded in depth like the walk.
std::uint64_t TotalBytes(const std::string& path, int depth = 0) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  if (!S_ISDIR(info.st_mode) || depth > 64) return 0;
  std::uint64_t total = 0;
  for (const std::string& name : Entries(path)) total += TotalBytes(path + "/" + name, depth + 1);
  return total;
}

// Maildir file-name flags after ":2," (or "!2,").
MailFlags MaildirFlags(const std::string& name, bool in_new) {
  MailFlags flags;
  auto info = name.rfind(":2,");
  if (info == std::string::npos) info = name.rfind("!2,");
  if (info == std::string::npos) {
    if (!in_new) flags.read = false;
    return flags;
  }
  const std::string letters = name.substr(info + 3);
  flags.read = letters.find('S') != std::string::npos;
  flags.answered = letters.find('R') != std::string::npos;
  flags.flagged = letters.find('F') != std::string::npos;
  flags.forwarded = letters.find('P') != std::string::npos;
  flags.draft = letters.find('D') != std::string::npos;
  return flags;
}

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The staged file is read back once, at once, and thrown away; a crash leaves nothing anyone
// relies on. So its commits need not reach the disk (no flush), and its pages are better left in
// the cache, where the merge reads them, than dropped after each commit. Everything else is the
// real file system's.
class ScratchTarget : public platform::WritableTarget {
 public:
  explicit ScratchTarget(std::unique_ptr<platform::WritableTarget> file) : file_(std::move(file)) {}
  const std::string& path() const override { return file_->path(); }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return file_->WriteAt(offset, bytes);
  }
  Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    return file_->ReadAt(offset, out);
  }
  Status Sync() override { return Status::Ok(); }
  void ReleaseCache(std::uint64_t, std::uint64_t) override {}
  Status Truncate(std::uint64_t size) override { return file_->Truncate(size); }
  Result<std::uint64_t> Size() const override { return file_->Size(); }
  Status Close() override { return file_->Close(); }
  Status SetPermissions(std::uint32_t mode) override { return file_->SetPermissions(mode); }
  Result<bool> NamedBy(const std::string& path) const override { return file_->NamedBy(path); }
  std::string HeldPath() const override { return file_->HeldPath(); }

 private:
  std::unique_ptr<platform::WritableTarget> file_;
};

class ScratchFileSystem : public platform::FileSystem {
 public:
  Result<std::unique_ptr<platform::RandomAccessSource>> OpenSource(
      const std::string& path) override {
    return real().OpenSource(path);
  }
  Result<std::unique_ptr<platform::WritableTarget>> CreateTarget(const std::string& path) override {
    auto file = real().CreateTarget(path);
    if (!file.ok()) return file.status();
    return std::unique_ptr<platform::WritableTarget>(new ScratchTarget(std::move(*file)));
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    return real().RenameNoReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return real().RemoveFile(path); }
  Result<platform::FileInfo> Look(const std::string& path, platform::FollowLinks follow) override {
    return real().Look(path, follow);
  }
  Status CreateDirectory(const std::string& path) override { return real().CreateDirectory(path); }

 private:
  static platform::FileSystem& real() { return platform::FileSystem::Default(); }
};

// Staging allocates and frees some hundreds of kilobytes for every message (its bytes, its
// decoded parts, the values written), on two threads. By default the C library maps blocks of
// that size afresh each time and gives the top of its heaps back to the system as soon as it
// is free, so each message pays again for the kernel to find and zero its pages. Blocks below
// 1 MB are kept in the heaps instead, and 4 MB of free heap kept for reuse: the peak memory is
// the same, the page faults are not.
void KeepAllocationsWarm() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 4 << 20);
  });
#endif
}

// The folder the staged file goes in: private to this user.
Result<std::string> MakeStagingFolder() {
  std::string base = "/var/tmp";
  if (const char* tmp = std::getenv("TMPDIR");
      tmp != nullptr && tmp[0] == '/' && IsDirectory(tmp)) {
    base = tmp;
  }
  std::string pattern = base + "/zorvane-staging-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Status::IOError("cannot make a temporary folder in " + base + ": " +
                           platform::SystemErrorText(errno));
  }
  return pattern;  // mkdtemp makes it 0700
}

// Removes the staging folder and what is in it when it goes out of scope.
struct StagingCleanup {
  std::string folder, file;
  ~StagingCleanup() {
    if (!file.empty()) ::unlink(file.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
  }
};

struct ScratchStore {
  StagingCleanup cleanup;
  ScratchFileSystem file_system;
  std::unique_ptr<pst::PstWriter> writer;
  ~ScratchStore() { writer.reset(); }  // closed before its file and folder go
};

// A private store in the staging folder, never committed after it is made: its file is removed
// with its folder when it is destroyed.
Result<std::unique_ptr<ScratchStore>> ScratchStoreForSurvey() {
  auto folder = MakeStagingFolder();
  if (!folder.ok()) return folder.status();
  auto store = std::make_unique<ScratchStore>();
  store->cleanup.folder = *folder;
  store->cleanup.file = *folder + "/survey.pst";
  pst::PstCreateOptions options;
  options.display_name = "Survey";
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  options.file_mode = 0600;
  options.file_system = &store->file_system;
  auto writer = pst::PstWriter::Create(store->cleanup.file, options);
  if (!writer.ok()) return writer.status();
  store->writer = std::move(*writer);
  return store;
}

// Reads an mbox, splits it into messages and parses them on a thread of its own, handing them to
// the caller's thread through a short queue, so that parsing and decoding (GMime's share of the
// work) run on one core while the caller converts and writes on the other. The queue holds a few
// messages and a few megabytes (one larger message alone), so memory stays bounded by the largest
// messages. Stopped and joined when destroyed, whatever it was doing.
class MboxParser {
 public:
  struct Parsed {
    ParsedMimePtr mime;
    std::uint64_t end = 0;  // the offset just past the message in the file
  };

  // `file` stays open until this is destroyed.
  MboxParser(const std::string& path, ReadFile& file) : path_(path), file_(file) {
    thread_ = std::thread([this] { Run(); });
  }
  ~MboxParser() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  MboxParser(const MboxParser&) = delete;
  MboxParser& operator=(const MboxParser&) = delete;

  // The next message in the file; false after the last (status() then tells whether the file
  // was read whole).
  bool Next(Parsed* out) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || done_; });
    if (queue_.empty()) return false;
    *out = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= ParsedSize(*out->mime);
    changed_.notify_all();
    return true;
  }
  // Hands a message Next gave back once it is converted, to be freed on the parsing thread:
  // there its memory was taken and is reused at once, and the thread that converts and writes,
  // the busier of the two, does not spend its time on it.
  void Done(ParsedMimePtr parsed) {
    if (!parsed) return;
    std::lock_guard lock(mutex_);
    done_list_.push_back(std::move(parsed));
    changed_.notify_all();
  }
  Status status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  // Frees the messages converted since it was last called.
  void FreeDone() {
    std::vector<ParsedMimePtr> done;
    {
      std::lock_guard lock(mutex_);
      done.swap(done_list_);
    }
  }

  static constexpr std::size_t kQueued = 8;
  static constexpr std::size_t kQueuedBytes = 8u << 20;

  void Run() {
    MboxSplitter splitter([&](std::string&& message, std::uint64_t end) -> Status {
      FreeDone();
      Parsed parsed{ParseMimeMessage(std::move(message)), end};
      const std::size_t size = ParsedSize(*parsed.mime);
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] {
          return quit_ || !done_list_.empty() || queue_.empty() ||
                 (queue_.size() < kQueued && queued_bytes_ + size <= kQueuedBytes);
        });
        if (quit_ || done_list_.empty()) break;
        std::vector<ParsedMimePtr> done = std::move(done_list_);
        done_list_.clear();
        lock.unlock();
        done.clear();
        lock.lock();
      }
      if (quit_) return Status::Error("stopped");
      queued_bytes_ += size;
      queue_.push_back(std::move(parsed));
      changed_.notify_all();
      return Status::Ok();
    });
    Status result;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (quit_) break;
      }
      const ssize_t n = file_.Read(buffer.data(), buffer.size());
      if (n < 0) {
        result = ReadError(path_, errno);
        break;
      }
      if (n == 0) {
        result = splitter.Finish();
        break;
      }
      if (Status s = splitter.Feed({buffer.data(), static_cast<std::size_t>(n)}); !s.ok()) {
        result = s;
        break;
      }
    }
    std::lock_guard lock(mutex_);
    if (!quit_) status_ = result;
    done_ = true;
    changed_.notify_all();
  }

  const std::string path_;
  ReadFile& file_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Parsed> queue_;
  std::size_t queued_bytes_ = 0;
  std::vector<ParsedMimePtr> done_list_;  // converted, to be freed by the parsing thread
  bool done_ = false;
  bool quit_ = false;
  Status status_;
  std::thread thread_;
};

// Converts a source into a store being written; or, without a store, walks it the same way and
// only counts what it would convert, folder by folder (a survey).
class Stager {
 public:
  Stager(pst::PstWriter* writer, StagingProgress progress, std::uint64_t total)
      : w_(writer), progress_(std::move(progress)), total_(total) {}

  Status StageRoot(const std::string& path, SourceKind kind) {
    if (kind == SourceKind::kFolder) {
      in_tree_ = true;
      if (IsMaildir(path)) return Maildir(path, {});
      return Tree(path, {}, 0);
    }
    return File(path, kind, {});
  }

  std::unordered_map<pst::Nid, std::string> damage;
  std::vector<std::string> skipped;
  std::uint64_t items = 0;
  // A survey's folders, in the order they were first met (so parents before their children).
  std::vector<SourceSurvey::Folder> surveyed;

 private:
  bool surveying() const { return w_ == nullptr; }

  Status Tick(std::uint64_t bytes) {
    done_ += bytes;
    if (progress_ && !progress_(done_, total_)) return Status::Error("stopped by the user");
    return Status::Ok();
  }

  // The folder at `path` (mapped), made with its parents when new.
  Result<pst::Nid> Folder(std::vector<std::string> path, const std::string& container_class) {
    path = MailFolderPath(std::move(path));
    pst::Nid parent = surveying() ? 0 : w_->ipm_subtree();
    std::string key;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
      const std::string& name = path[depth];
      key += name + '\x1f';
      const auto known = folders_.find(key);
      if (known != folders_.end()) {
        parent = known->second;
        continue;
      }
      if (surveying()) {
        // A survey's folder is known by its place in `surveyed`, counted from 1.
        surveyed.push_back({std::vector<std::string>(path.begin(), path.begin() + depth + 1), 0});
        folders_[key] = static_cast<pst::Nid>(surveyed.size());
        parent = folders_[key];
        continue;
      }
      std::optional<pst::Nid> nid = w_->FindSubfolder(parent, name);
      if (!nid) {
        auto made = w_->CreateFolder(parent, name, container_class);
        if (!made.ok()) return made.status();
        nid = *made;
      }
      folders_[key] = *nid;
      parent = *nid;
    }
    return parent;
  }

  Status Add(pst::Nid folder, ConvertedItem&& item) {
    auto nid = pst::WriteNewMessage(*w_, folder, item.message);
    if (!nid.ok()) return nid.status();
    ++items;
    if (!item.damage.empty()) damage[*nid] = std::move(item.damage);
    if (w_->CommitDue()) return w_->Commit();
    return Status::Ok();
  }

  // A survey's count of an item it would convert into `folder`.
  void Count(pst::Nid folder, std::uint64_t count = 1) {
    items += count;
    if (folder >= 1 && folder <= surveyed.size()) surveyed[folder - 1].items += count;
  }

  static std::vector<std::string> Own(const std::vector<std::string>& path) {
    return path.empty() ? std::vector<std::string>{"Inbox"} : path;
  }
  static std::vector<std::string> Child(std::vector<std::string> path, const std::string& name) {
    path.push_back(name);
    return path;
  }

  // One Internet message file.
  Status Eml(const std::string& path, const std::vector<std::string>& folder, MailFlags flags,
             bool read_by_default) {
    if (surveying()) {
      if (!ReadFile(path).ok()) return Unreadable(path, ReadError(path, errno));
      auto nid = Folder(Own(folder), "IPF.Note");
      if (!nid.ok()) return nid.status();
      Count(*nid);
      return Tick(TotalBytes(path));
    }
    std::string bytes;
    {
      ReadFile file(path);
      if (!file.ok()) return Unreadable(path, ReadError(path, errno));
      char buffer[1 << 16];
      for (;;) {
        const ssize_t n = file.Read(buffer, sizeof buffer);
        if (n < 0) return Unreadable(path, ReadError(path, errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
    }
    MimeInput input;
    input.bytes = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    input.flags = flags;
    input.read_by_default = read_by_default;
    input.file_time = FileTimeOfFile(path);
    ConvertedMail mail = ConvertMimeMessage(input, *w_);
    auto nid = Folder(Own(folder), "IPF.Note");
    if (!nid.ok()) return nid.status();
    if (Status s = Add(*nid, std::move(mail.item)); !s.ok()) return s;
    return Tick(bytes.size());
  }

  Status Mbox(const std::string& path, const std::vector<std::string>& folder) {
    auto own = Folder(folder, "IPF.Note");
    if (!own.ok()) return own.status();
    ReadFile file(path);
    if (!file.ok()) return Unreadable(path, ReadError(path, errno));
    const std::uint64_t file_time = FileTimeOfFile(path);
    std::uint64_t reported = 0;
    if (!surveying()) {
      // Parsed on a thread of its own while this one converts and writes.
      MboxParser parser(path, file);
      MboxParser::Parsed next;
      while (parser.Next(&next)) {
        MimeInput input;
        input.read_by_default = false;
        input.file_time = file_time;
        ConvertedMail mail = ConvertParsedMessage(*next.mime, input, *w_);
        parser.Done(std::move(next.mime));
        pst::Nid target = *own;
        if (const auto labelled = GmailLabelFolder(mail.gmail_labels); !labelled.empty()) {
          auto nid = Folder(labelled, "IPF.Note");
          if (!nid.ok()) return nid.status();
          target = *nid;
        }
        if (Status s = Add(target, std::move(mail.item)); !s.ok()) return s;
        const std::uint64_t step = next.end - reported;
        reported = next.end;
        if (Status s = Tick(step); !s.ok()) return s;
      }
      if (!parser.status().ok()) return Unreadable(path, parser.status());
      return Status::Ok();
    }
    MboxSplitter splitter([&](std::string&& message, std::uint64_t end) -> Status {
      const std::uint64_t step = end - reported;
      reported = end;
      const auto labelled = GmailLabelFolder(
          GmailLabelsOf({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}));
      pst::Nid target = *own;
      if (!labelled.empty()) {
        auto nid = Folder(labelled, "IPF.Note");
        if (!nid.ok()) return nid.status();
        target = *nid;
      }
      Count(target);
      return Tick(step);
    });
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = file.Read(buffer.data(), buffer.size());
      if (n < 0) return Unreadable(path, ReadError(path, errno));
      if (n == 0) break;
      if (Status s = splitter.Feed({buffer.data(), static_cast<std::size_t>(n)}); !s.ok()) {
        return s;
      }
    }
    return splitter.Finish();
  }

  // A file its reader refused: a folder source goes on without it, saying so; a source that is
  // this one file fails.
  Status Unreadable(const std::string& path, const Status& why) {
    if (!in_tree_) return why;
    skipped.push_back(why.message().starts_with(path) ? why.message()
                                                      : path + ": " + why.message());
    return Tick(TotalBytes(path));
  }

  Status File(const std::string& path, SourceKind kind, const std::vector<std::string>& folder) {
    // Failures of the store being written, as opposed to the file being read.
    Status added;
    auto add = [&](pst::Nid nid, ConvertedItem&& item) {
      Status s = Add(nid, std::move(item));
      if (!s.ok()) added = s;
      return s;
    };
    switch (kind) {
      case SourceKind::kEml:
        return Eml(path, folder, {}, true);
      case SourceKind::kMbox:
        return Mbox(path, Child(folder, Stem(fs::path(path).filename().string())));
      case SourceKind::kMsg: {
        if (surveying()) {
          if (!ReadFile(path).ok()) return Unreadable(path, ReadError(path, errno));
          auto nid = Folder(Own(folder), "IPF.Note");
          if (!nid.ok()) return nid.status();
          Count(*nid);
          return Tick(TotalBytes(path));
        }
        auto item = ReadMsgFile(path, *w_);
        if (!item.ok()) return Unreadable(path, item.status());
        auto nid = Folder(Own(folder), "IPF.Note");
        if (!nid.ok()) return nid.status();
        if (Status s = Add(*nid, std::move(*item)); !s.ok()) return s;
        return Tick(TotalBytes(path));
      }
      case SourceKind::kVcard: {
        auto nid = Folder(Child(folder, "Contacts"), "IPF.Contact");
        if (!nid.ok()) return nid.status();
        if (surveying()) {
          auto scratch = SurveyStore();
          if (!scratch.ok()) return scratch.status();
          Status s = ReadVcardFile(path, **scratch, [&](ConvertedItem&&) {
            Count(*nid);
            return Status::Ok();
          });
          if (!s.ok()) return Unreadable(path, s);
          return Tick(TotalBytes(path));
        }
        Status s = ReadVcardFile(path, *w_,
                                 [&](ConvertedItem&& item) { return add(*nid, std::move(item)); });
        if (!s.ok()) return added.ok() ? Unreadable(path, s) : added;
        return Tick(TotalBytes(path));
      }
      case SourceKind::kIcalendar: {
        if (surveying()) {
          auto scratch = SurveyStore();
          if (!scratch.ok()) return scratch.status();
          Status s = ReadIcalendarFile(path, **scratch, [&](CalendarFolder which, ConvertedItem&&) {
            static const char* kNames[] = {"Calendar", "Tasks", "Journal"};
            static const char* kClasses[] = {"IPF.Appointment", "IPF.Task", "IPF.Journal"};
            const int i = static_cast<int>(which);
            auto nid = Folder(Child(folder, kNames[i]), kClasses[i]);
            if (!nid.ok()) {
              added = nid.status();
              return nid.status();
            }
            Count(*nid);
            return Status::Ok();
          });
          if (!s.ok()) return added.ok() ? Unreadable(path, s) : added;
          return Tick(TotalBytes(path));
        }
        Status s = ReadIcalendarFile(path, *w_, [&](CalendarFolder which, ConvertedItem&& item) {
          static const char* kNames[] = {"Calendar", "Tasks", "Journal"};
          static const char* kClasses[] = {"IPF.Appointment", "IPF.Task", "IPF.Journal"};
          const int i = static_cast<int>(which);
          auto nid = Folder(Child(folder, kNames[i]), kClasses[i]);
          if (!nid.ok()) {
            added = nid.status();
            return nid.status();
          }
          return add(*nid, std::move(item));
        });
        if (!s.ok()) return added.ok() ? Unreadable(path, s) : added;
        return Tick(TotalBytes(path));
      }
      default:
        skipped.push_back(path + ": not a mail, contact or calendar file");
        return Tick(TotalBytes(path));
    }
  }

  // The store a survey hands the contact and calendar readers, which register names and may write
  // large values as they convert; what they write is never committed, and goes with the survey.
  Result<pst::PstWriter*> SurveyStore() {
    if (scratch_ == nullptr) {
      auto made = ScratchStoreForSurvey();
      if (!made.ok()) return made.status();
      scratch_ = std::move(*made);
    }
    return scratch_->writer.get();
  }

  Status Maildir(const std::string& path, const std::vector<std::string>& folder) {
    auto own = Folder(Own(folder), "IPF.Note");
    if (!own.ok()) return own.status();
    for (const char* sub : {"cur", "new"}) {
      const std::string dir = path + "/" + sub;
      for (const std::string& name : Entries(dir)) {
        if (StartsWith(name, ".")) continue;
        const std::string file = dir + "/" + name;
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const bool in_new = std::strcmp(sub, "new") == 0;
        if (Status s = Eml(file, Own(folder), MaildirFlags(name, in_new), false); !s.ok()) {
          return s;
        }
      }
    }
    // Maildir++ subfolders (".A.B" is A/B), then any other folders inside.
    for (const std::string& name : Entries(path)) {
      const std::string child = path + "/" + name;
      if (name == "cur" || name == "new" || name == "tmp" || !IsDirectory(child)) continue;
      if (StartsWith(name, ".")) {
        if (name == "." || name == ".." || !IsMaildir(child)) continue;
        std::vector<std::string> sub = folder;
        for (const std::string& part : SplitOn(name.substr(1), '.')) sub.push_back(part);
        if (sub.size() == folder.size()) continue;
        if (Status s = Maildir(child, sub); !s.ok()) return s;
      } else if (IsMaildir(child)) {
        if (Status s = Maildir(child, Child(Own(folder), name)); !s.ok()) return s;
      } else {
        if (Status s = Tree(child, Child(Own(folder), name), 1); !s.ok()) return s;
      }
    }
    return Status::Ok();
  }

  Status Tree(const std::string& path, const std::vector<std::string>& folder, int depth) {
    if (depth > 64) {
      skipped.push_back(path + ": folders nested too deeply");
      return Status::Ok();
    }
    if (!folder.empty()) {
      if (auto nid = Folder(folder, "IPF.Note"); !nid.ok()) return nid.status();
    }
    const std::vector<std::string> names = Entries(path);
    for (const std::string& name : names) {
      if (StartsWith(name, ".")) continue;
      const std::string child = path + "/" + name;
      struct stat info {};
      if (::lstat(child.c_str(), &info) != 0) continue;
      if (S_ISLNK(info.st_mode)) {
        skipped.push_back(child + ": a symbolic link, not followed");
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        Status s;
        if (EndsWithNoCase(name, ".sbd") && name.size() > 4) {
          s = Tree(child, Child(folder, name.substr(0, name.size() - 4)), depth + 1);
        } else if (IsMaildir(child)) {
          s = Maildir(child, Child(folder, name));
        } else {
          s = Tree(child, Child(folder, name), depth + 1);
        }
        if (!s.ok()) return s;
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      if (EndsWithNoCase(name, ".msf")) continue;  // Thunderbird's index of a folder
      const SourceKind kind = DetectSourceKind(child);
      if (kind == SourceKind::kUnknown && info.st_size == 0 &&
          std::binary_search(names.begin(), names.end(), name + ".msf")) {
        // Thunderbird's empty folder: an empty mbox beside its index.
        if (auto nid = Folder(Child(folder, name), "IPF.Note"); !nid.ok()) return nid.status();
        continue;
      }
      if (kind == SourceKind::kPst) {
        skipped.push_back(child +
                          ": a PST file inside a folder source (list it as a source "
                          "of its own)");
        if (Status s = Tick(static_cast<std::uint64_t>(info.st_size)); !s.ok()) return s;
        continue;
      }
      if (Status s = File(child, kind, folder); !s.ok()) return s;
    }
    return Status::Ok();
  }

  pst::PstWriter* w_;  // null in a survey
  std::unique_ptr<ScratchStore> scratch_;
  StagingProgress progress_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::map<std::string, pst::Nid> folders_;
  bool in_tree_ = false;  // staging a folder source, not a single file
};

}  // namespace

SourceKind DetectSourceKind(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return SourceKind::kUnknown;
  if (S_ISDIR(info.st_mode)) return SourceKind::kFolder;
  if (!S_ISREG(info.st_mode)) return SourceKind::kUnknown;
  const std::string head = Head(path, 4096);
  if (StartsWith(head, "!BDN")) return SourceKind::kPst;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()),
                                            head.size());
  if (LooksLikeCompoundFile(bytes)) return SourceKind::kMsg;
  // Text kinds: skip a byte-order mark and leading blank lines.
  std::string_view text(head);
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() &&
         (text[0] == '\r' || text[0] == '\n' || text[0] == ' ' || text[0] == '\t')) {
    text.remove_prefix(1);
  }
  const auto first_end = text.find('\n');
  const std::string first = Lower(text.substr(0, first_end));
  if (StartsWith(first, "begin:vcard")) return SourceKind::kVcard;
  if (StartsWith(first, "begin:vcalendar")) return SourceKind::kIcalendar;
  if (StartsWith(text, "From ")) {
    return IsPostmark(text.substr(0, first_end)) ? SourceKind::kMbox : SourceKind::kEml;
  }
  if (LooksLikeHeaders(text)) return SourceKind::kEml;
  return SourceKind::kUnknown;
}

std::vector<std::string> MailFolderPath(std::vector<std::string> path) {
  if (path.size() >= 2 && Lower(path[0]) == "[gmail]") path.erase(path.begin());
  if (path.empty()) return path;
  static const std::map<std::string, std::string> kWellKnown = {
      {"inbox", "Inbox"},
      {"sent", "Sent Items"},
      {"sent items", "Sent Items"},
      {"sent mail", "Sent Items"},
      {"sent messages", "Sent Items"},
      {"drafts", "Drafts"},
      {"draft", "Drafts"},
      {"trash", "Deleted Items"},
      {"deleted items", "Deleted Items"},
      {"deleted messages", "Deleted Items"},
      {"junk", "Junk E-mail"},
      {"junk e-mail", "Junk E-mail"},
      {"junk email", "Junk E-mail"},
      {"spam", "Junk E-mail"}};
  const auto found = kWellKnown.find(Lower(path[0]));
  if (found != kWellKnown.end()) path[0] = found->second;
  return path;
}

std::vector<std::string> GmailLabelFolder(const std::vector<std::string>& labels) {
  auto has = [&](std::string_view wanted) {
    return std::any_of(labels.begin(), labels.end(),
                       [&](const std::string& l) { return Lower(l) == wanted; });
  };
  if (has("trash")) return {"Deleted Items"};
  if (has("spam")) return {"Junk E-mail"};
  static const char* kSystem[] = {"inbox",   "sent",   "drafts", "spam",     "trash", "important",
                                  "starred", "unread", "opened", "archived", "chat"};
  for (const std::string& label : labels) {
    const std::string lower = Lower(label);
    if (StartsWith(lower, "category ")) continue;
    if (std::any_of(std::begin(kSystem), std::end(kSystem),
                    [&](const char* s) { return lower == s; })) {
      continue;
    }
    auto parts = SplitOn(label, '/');
    if (!parts.empty()) return parts;
  }
  if (has("inbox")) return {"Inbox"};
  if (has("sent")) return {"Sent Items"};
  if (has("drafts")) return {"Drafts"};
  return {};
}

Status MboxSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      partial_.append(bytes);
      offset_ += bytes.size();
      return Status::Ok();
    }
    offset_ += newline + 1;
    if (partial_.empty()) {
      if (Status s = Line(bytes.substr(0, newline + 1)); !s.ok()) return s;
    } else {
      partial_.append(bytes.substr(0, newline + 1));
      std::string line = std::move(partial_);
      partial_.clear();
      if (Status s = Line(line); !s.ok()) return s;
    }
    bytes.remove_prefix(newline + 1);
    // Inside a message after a line with text, the lines that follow are taken as they are until
    // one is empty or starts with ">" (or "\r"): no postmark can start there and nothing is
    // unescaped, so such a run is appended at once rather than line by line.
    if (in_message_ && !previous_empty_ && !pending_empty_) {
      std::size_t run = 0;
      while (run < bytes.size()) {
        const char first = bytes[run];
        if (first == '\n' || first == '\r' || first == '>') break;
        const auto end = bytes.find('\n', run);
        if (end == std::string_view::npos) break;
        run = end + 1;
      }
      message_.append(bytes.substr(0, run));
      offset_ += run;
      bytes.remove_prefix(run);
    }
  }
  return Status::Ok();
}

Status MboxSplitter::Finish() {
  if (!partial_.empty()) {
    std::string line = std::move(partial_);
    partial_.clear();
    if (Status s = Line(line); !s.ok()) return s;
  }
  return Emit();
}

Status MboxSplitter::Emit() {
  pending_empty_ = false;
  if (!in_message_) return Status::Ok();
  in_message_ = false;
  // The buffer is used again for the next message unless the sink took it; one left large by
  // an unusually large message is let go.
  const std::size_t size = message_.size();
  Status s = sink_(std::move(message_), offset_);
  message_.clear();
  if (message_.capacity() > kKeptCapacity) message_ = std::string();
  // A sink that took the buffer leaves none: the next one is made the size of this message at
  // once, since mail of one mailbox runs to similar sizes, rather than grown by doubling.
  if (message_.capacity() < size) message_.reserve(std::min(size, kKeptCapacity));
  return s;
}

Status MboxSplitter::Line(std::string_view line) {
  const bool empty = IsEmptyLine(line);
  if ((previous_empty_ || !in_message_) && IsPostmark(line)) {
    // The empty line before a postmark belongs to the separator.
    const std::uint64_t end = offset_;
    offset_ -= line.size();
    Status s = Emit();
    offset_ = end;
    if (!s.ok()) return s;
    in_message_ = true;
    previous_empty_ = false;
    return Status::Ok();
  }
  in_message_ = true;
  if (pending_empty_) {
    message_.append(pending_line_);
    pending_empty_ = false;
  }
  if (empty) {
    pending_empty_ = true;
    pending_line_.assign(line);
  } else if (line.size() > 5 && line[0] == '>' &&
             line.find_first_not_of('>') != std::string_view::npos &&
             StartsWith(line.substr(line.find_first_not_of('>')), "From ")) {
    message_.append(line.substr(1));  // ">From " was escaped by whoever wrote the mbox
  } else {
    message_.append(line);
  }
  previous_empty_ = empty;
  return Status::Ok();
}

Result<StagedSource> StageSource(const std::string& path, const StagingProgress& progress) {
  const SourceKind kind = DetectSourceKind(path);
  if (!IsStagedKind(kind)) {
    return Status::NotSupported(path + ": not a mail, contact or calendar file or folder");
  }
  KeepAllocationsWarm();
  auto folder = MakeStagingFolder();
  if (!folder.ok()) return Status::IOError(path + ": " + folder.message());
  StagingCleanup cleanup{*folder, *folder + "/staged.pst"};

  std::string name = fs::path(path).lexically_normal().filename().string();
  if (name.empty()) name = fs::path(path).lexically_normal().parent_path().filename().string();
  if (name.empty() || name == "." || name == "..") name = "Mail";
  pst::PstCreateOptions options;
  options.display_name = name;
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  options.file_mode = 0600;
  ScratchFileSystem scratch;
  options.file_system = &scratch;
  auto writer = pst::PstWriter::Create(cleanup.file, options);
  if (!writer.ok()) return writer.status().Prefixed(path + ": cannot stage");

  Stager stager(writer->get(), progress, TotalBytes(path));
  Status staged = stager.StageRoot(path, kind);
  if (!staged.ok()) {
    (void)(*writer)->Close();
    return staged.message().starts_with(path) ? staged : staged.Prefixed(path);
  }
  if (Status s = (*writer)->Close(); !s.ok()) return s.Prefixed(path + ": cannot stage");
  writer->reset();
  auto store = pst::Store::Open(cleanup.file);
  if (!store.ok()) return store.status().Prefixed(path + ": the staged store cannot be read");
  StagedSource out;
  out.store = std::move(*store);
  out.damage = std::move(stager.damage);
  out.skipped = std::move(stager.skipped);
  out.items = stager.items;
  return out;
}

}  // namespace zorvane::sources

namespace zorvane::sources {

Result<SourceSurvey> SurveySource(const std::string& path, const StagingProgress& progress) {
  SourceSurvey out;
  out.kind = DetectSourceKind(path);
  if (!IsStagedKind(out.kind)) {
    return Status::NotSupported(path + ": not a mail, contact or calendar file or folder");
  }
  out.bytes = TotalBytes(path);
  Stager stager(nullptr, progress, out.bytes);
  if (Status s = stager.StageRoot(path, out.kind); !s.ok()) {
    return s.message().starts_with(path) ? s : s.Prefixed(path);
  }
  out.items = stager.items;
  out.folders = std::move(stager.surveyed);
  out.skipped = std::move(stager.skipped);
  return out;
}

}  // namespace zorvane::sources
