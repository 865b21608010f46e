// Passwords of protected source PSTs for the command-line merger.
//
// The store library asks for a password when it opens a protected source without one, and hands
// over its own check of a candidate. The answer comes from the password file (its lines, tried in
// turn) or, on a terminal, from the user, who types it without echo. A candidate is handed back
// only when the library's check accepts it, so the file may hold the passwords of several
// sources and a typo can be retyped. Passwords are never logged, echoed or written anywhere.
//
// Threads: Ask runs on the merge worker (the library's session thread); construct and destroy
// on the main thread while no run is in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace zorvane::cli {

// Reads one line from the user without echoing it.
class SecretReader {
 public:
  virtual ~SecretReader() = default;
  // Shows `prompt` and reads a line; nothing when the input ends, fails or `stop` becomes set.
  virtual std::optional<std::string> ReadSecret(const std::string& prompt,
                                                const std::atomic<std::uint8_t>& stop) = 0;
};

// The controlling terminal (/dev/tty), with echo switched off while a password is typed.
class TerminalSecretReader : public SecretReader {
 public:
  // Null when the process has no terminal.
  static std::unique_ptr<TerminalSecretReader> Open();
  ~TerminalSecretReader() override;
  TerminalSecretReader(const TerminalSecretReader&) = delete;
  TerminalSecretReader& operator=(const TerminalSecretReader&) = delete;

  std::optional<std::string> ReadSecret(const std::string& prompt,
                                        const std::atomic<std::uint8_t>& stop) override;

 private:
  explicit TerminalSecretReader(int fd) : fd_(fd) {}
  int fd_;
};

// The lines of a password file: one password a line, a final line break optional, Windows
// line ends accepted, empty lines skipped, a UTF-8 byte-order mark at the start ignored. Only a
// regular file of at most kMaxPasswordFile bytes is read (a pipe or a device could block or never
// end). The error names the file.
Result<std::vector<std::string>> ReadPasswordFile(const std::string& path);
inline constexpr std::size_t kMaxPasswordFile = 64 * 1024;

// Overwrites a secret before its memory is given back, and empties it.
void WipeSecret(std::string& secret);
void WipeSecret(std::u16string& secret);

// Keeps the process from writing a core dump (and other users' tools from reading its memory)
// while a secret is held: the process is made non-dumpable for the object's life, and its
// earlier state comes back at the end. Objects may nest; destroy them in reverse order.
class NoCoreDumps {
 public:
  NoCoreDumps();
  ~NoCoreDumps();
  NoCoreDumps(const NoCoreDumps&) = delete;
  NoCoreDumps& operator=(const NoCoreDumps&) = delete;

 private:
  int was_ = -1;
};

// Whether a password opens the source being asked about (the store library's check).
using PasswordFits = std::function<bool(const std::u16string& password)>;

class PasswordSource {
 public:
  // `terminal` may be null; `notices` receives "wrong password" and similar lines; `stop` ends a
  // prompt early.
  PasswordSource(std::vector<std::string> candidates, SecretReader* terminal, std::ostream& notices,
                 const std::atomic<std::uint8_t>& stop);
  ~PasswordSource();
  PasswordSource(const PasswordSource&) = delete;
  PasswordSource& operator=(const PasswordSource&) = delete;

  // The password for the protected PST at `path` that `fits`, or nothing to decline.
  std::optional<std::u16string> Ask(const std::u16string& path, const PasswordFits& fits);
  // A password typed for the file at `path` is offered again, unasked, when that file is opened a
  // second time in the run (a file added to is read first, then opened to write).
  void RememberTypedFor(std::u16string path) { remembered_path_ = std::move(path); }
  // Whether a protected file other than the one remembered for was opened with a password.
  bool OpenedProtected() const { return opened_protected_; }

  static constexpr int kTerminalAttempts = 3;

 private:
  std::vector<std::string> candidates_;
  std::u16string remembered_path_;
  std::optional<std::u16string> remembered_;  // wiped at the end
  std::optional<NoCoreDumps> no_dumps_;       // from the first password held to the end
  std::atomic<bool> opened_protected_{false};
  SecretReader* terminal_;
  std::ostream& notices_;
  const std::atomic<std::uint8_t>& stop_;
};

}  // namespace zorvane::cli
