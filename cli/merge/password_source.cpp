/*
 * Supplies the passwords that open protected files and overwrites the working copies after use.
 * The lines from ReadPasswordFile serve as candidates for a PasswordSource, whose Ask tries a
 * remembered password, then the candidates, then the terminal, passing each to the caller's test.
 * A stop flag ends a wait at the terminal early. Ask returns its own copy of the password that
 * fits, so wiping that copy is up to the caller.
 */
#include "cli/merge/password_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "com/text.h"
#include "platform/files.h"

namespace zorvane::cli {
namespace {

void Wipe(std::string& secret) { WipeSecret(secret); }

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A result of zero also ends the loop, which would otherwise spin without progress.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void WipeSecret(std::string& secret) {
  // The whole buffer, not only the text: a shorter text may have left an older one behind.
  secret.resize(secret.capacity());
  // Writes through a volatile pointer must be carried out; plain ones to a buffer that is not read
  // again could be optimised away.
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

void WipeSecret(std::u16string& secret) {
  secret.resize(secret.capacity());
  volatile char16_t* units = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) units[i] = 0;
  secret.clear();
}

// The initialiser runs before the body, so was_ holds the setting from before it is turned off, or
// -1 if it could not be read.
NoCoreDumps::NoCoreDumps() : was_(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

NoCoreDumps::~NoCoreDumps() {
  // Nothing is restored when dumps were already off, so an object nested inside another does not
  // turn them on again.
  if (was_ > 0) ::prctl(PR_SET_DUMPABLE, was_, 0, 0, 0);
}

std::unique_ptr<TerminalSecretReader> TerminalSecretReader::Open() {
  // Opens the controlling terminal itself, so a password can be typed even when standard input or
  // output is redirected.
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TerminalSecretReader>(new TerminalSecretReader(fd));
}

TerminalSecretReader::~TerminalSecretReader() { ::close(fd_); }

std::optional<std::string> TerminalSecretReader::ReadSecret(const std::string& prompt,
                                                            const std::atomic<std::uint8_t>& stop) {
  termios saved{};
  // Without readable modes nothing is changed, and so nothing is restored at the end.
  const bool have_modes = ::tcgetattr(fd_, &saved) == 0;
  if (have_modes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echoes the newline of the Enter key while ECHO is off, so later output starts on a
    // fresh line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  WriteAll(fd_, prompt);

  std::optional<std::string> line = std::string();
  // Room for any line typed, so that growing it leaves no copy of the start behind.
  line->reserve(1024);
  for (;;) {
    // Wakes up now and then, so a stop request ends the wait for an answer.
    pollfd ready{fd_, POLLIN, 0};
    // Waits at most 100 ms, which bounds how long a stop request goes unnoticed.
    const int polled = ::poll(&ready, 1, 100);
    // Tested before any read, so a stop wins over input that arrives at the same moment.
    if (stop.load() != 0) {
      Wipe(*line);
      line.reset();
      break;
    }
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) continue;
    char c = 0;
    const ssize_t got = polled > 0 ? ::read(fd_, &c, 1) : -1;
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of input, such as Ctrl-D on an empty line. This gives no answer at all,
    // whereas Enter alone gives an empty string that Ask still tries.
    if (got <= 0) {
      Wipe(*line);
      line.reset();
      break;
    }
    if (c == '\n' || c == '\r') break;
    line->push_back(c);
  }
  // TCSAFLUSH also discards input not yet read, so leftover typing is not passed on to whatever
  // reads the terminal next.
  if (have_modes) ::tcsetattr(fd_, TCSAFLUSH, &saved);
  // No Enter was echoed in this case, so the prompt's line is ended here.
  if (!line) WriteAll(fd_, "\n");
  return line;
}

Result<std::vector<std::string>> ReadPasswordFile(const std::string& path) {
  const std::string display = com::Utf16ToUtf8(com::PathToUtf16(path));
  auto failed = [&](const std::string& why) {
    return Status::Error("cannot read the password file " + display + ": " + why);
  };
  // Non-blocking, so that opening a pipe with no writer cannot hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(platform::SystemErrorText(errno));
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(platform::SystemErrorText(errno));
  if (S_ISDIR(info.st_mode)) return Status::Error("the password file " + display + " is a folder");
  if (!S_ISREG(info.st_mode)) return failed("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPasswordFile) {
    return failed("larger than " + std::to_string(kMaxPasswordFile / 1024) + " KiB");
  }

  // One byte more than the limit, so a file that grew after fstat shows up as too large. The fixed
  // size also means the buffer never moves and leaves a copy behind.
  std::string text(kMaxPasswordFile + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      Wipe(text);
      return failed(platform::SystemErrorText(error));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > kMaxPasswordFile) {  // it grew while it was read
    Wipe(text);
    return failed("larger than " + std::to_string(kMaxPasswordFile / 1024) + " KiB");
  }

  std::vector<std::string> passwords;
  // Editors on Windows start a UTF-8 file with a byte-order mark; it is not part of a password.
  std::size_t start = size >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < size) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos || end > size) end = size;
    // Blank lines are dropped and one trailing carriage return is removed, but spaces stay: "a
    // \r\n\nb" gives "a " and "b".
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) passwords.push_back(line);
    Wipe(line);
    start = end + 1;
  }
  Wipe(text);
  return passwords;
}

PasswordSource::PasswordSource(std::vector<std::string> candidates, SecretReader* terminal,
                               std::ostream& notices, const std::atomic<std::uint8_t>& stop)
    : candidates_(std::move(candidates)), terminal_(terminal), notices_(notices), stop_(stop) {
  // Held from here to the end of the run once a password is: read from a file now, or typed
  // later (see Ask).
  if (!candidates_.empty()) no_dumps_.emplace();
}

PasswordSource::~PasswordSource() {
  // The secrets are overwritten first, and only then may the process dump core again.
  for (std::string& candidate : candidates_) Wipe(candidate);
  if (remembered_) WipeSecret(*remembered_);
  no_dumps_.reset();
}

std::optional<std::u16string> PasswordSource::Ask(const std::u16string& path,
                                                  const PasswordFits& fits) {
  const std::string file = com::Utf16ToUtf8(path);
  // The file opened twice in one run (read, then added to) is asked about once.
  if (remembered_ && path == remembered_path_ && fits(*remembered_)) return remembered_;
  // Only a password that opens a file other than the remembered path sets opened_protected_.
  const bool other_file = remembered_path_.empty() || path != remembered_path_;
  for (const std::string& candidate : candidates_) {
    std::u16string password = com::Utf8ToUtf16(candidate);
    if (fits(password)) {
      if (other_file) opened_protected_ = true;
      return password;
    }
    WipeSecret(password);
  }
  if (!candidates_.empty()) {
    notices_ << "No password in the password file fits " << file << "\n" << std::flush;
  }
  if (terminal_ == nullptr) return std::nullopt;
  // Turned off before the first prompt, as there may have been no candidates to do so earlier.
  if (!no_dumps_) no_dumps_.emplace();
  for (int attempt = 0; attempt < kTerminalAttempts; ++attempt) {
    std::optional<std::string> typed = terminal_->ReadSecret("Password for " + file + ": ", stop_);
    // A stop or the end of input ends the asking at once, without using up the remaining attempts.
    if (!typed) return std::nullopt;
    std::u16string password = com::Utf8ToUtf16(*typed);
    Wipe(*typed);
    if (fits(password)) {
      // Only typed passwords need remembering, since the candidates stay at hand for the next
      // call.
      if (!remembered_path_.empty() && path == remembered_path_) remembered_ = password;
      if (other_file) opened_protected_ = true;
      return password;
    }
    WipeSecret(password);
    notices_ << "Wrong password.\n" << std::flush;
  }
  return std::nullopt;
}

}  // namespace zorvane::cli
