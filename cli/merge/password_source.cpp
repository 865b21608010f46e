#include "cli/merge/password_source.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <ostream>
#include <span>

#include "com/text.h"
#include "platform/files.h"
#include "pst/messaging/store.h"
#include "pst/ndb/crc.h"

namespace zorvane::cli {
namespace {

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::unique_ptr<TerminalSecretReader> TerminalSecretReader::Open() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TerminalSecretReader>(new TerminalSecretReader(fd));
}

TerminalSecretReader::~TerminalSecretReader() { ::close(fd_); }

std::optional<std::string> TerminalSecretReader::ReadSecret(const std::string& prompt,
                                                            const std::atomic<std::uint8_t>& stop) {
  termios saved{};
  const bool have_modes = ::tcgetattr(fd_, &saved) == 0;
  if (have_modes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  WriteAll(fd_, prompt);

  std::optional<std::string> line = std::string();
  for (;;) {
    // Wakes up now and then, so a stop request ends the wait for an answer.
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, 100);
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
    if (got <= 0) {
      Wipe(*line);
      line.reset();
      break;
    }
    if (c == '\n' || c == '\r') break;
    line->push_back(c);
  }
  if (have_modes) ::tcsetattr(fd_, TCSAFLUSH, &saved);
  if (!line) WriteAll(fd_, "\n");
  return line;
}

Result<std::vector<std::string>> ReadPasswordFile(const std::string& path) {
  if (platform::IsDirectory(path)) {
    return Status::Error("the password file " + path + " is a folder");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Status::Error("cannot read the password file " + path + ": " +
                         platform::SystemErrorText(errno));
  }
  std::vector<std::string> passwords;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) passwords.push_back(line);
    Wipe(line);
  }
  if (file.bad()) {
    for (std::string& password : passwords) Wipe(password);
    return Status::Error("cannot read the password file " + path);
  }
  return passwords;
}

std::uint32_t PasswordChecksum(const std::string& password) {
  return pst::ComputeCrc(
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
}

PasswordSource::PasswordSource(std::vector<std::string> candidates, SecretReader* terminal,
                               std::ostream& notices, const std::atomic<std::uint8_t>& stop)
    : candidates_(std::move(candidates)), terminal_(terminal), notices_(notices), stop_(stop) {}

PasswordSource::~PasswordSource() {
  for (std::string& candidate : candidates_) Wipe(candidate);
}

std::optional<std::u16string> PasswordSource::Ask(const std::u16string& path) {
  const std::string file = com::Utf16ToUtf8(path);
  // The source is only read here, as the store library reads it: to learn which password fits.
  std::uint32_t expected = 0;
  {
    auto store = pst::Store::Open(file);
    if (!store.ok()) return std::nullopt;
    expected = (*store)->password_crc();
  }
  if (expected == 0) return std::nullopt;

  for (const std::string& candidate : candidates_) {
    if (PasswordChecksum(candidate) == expected) return com::Utf8ToUtf16(candidate);
  }
  if (!candidates_.empty()) {
    notices_ << "No password in the password file fits " << file << "\n" << std::flush;
  }
  if (terminal_ == nullptr) return std::nullopt;
  for (int attempt = 0; attempt < kTerminalAttempts; ++attempt) {
    std::optional<std::string> typed = terminal_->ReadSecret("Password for " + file + ": ", stop_);
    if (!typed) return std::nullopt;
    if (PasswordChecksum(*typed) == expected) {
      std::u16string password = com::Utf8ToUtf16(*typed);
      Wipe(*typed);
      return password;
    }
    Wipe(*typed);
    notices_ << "Wrong password.\n" << std::flush;
  }
  return std::nullopt;
}

}  // namespace zorvane::cli
