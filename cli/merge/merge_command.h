// The command-line merger's command: its arguments, and running one merge from them.
//
//   zorvane-merge [--mode join|merge|contacts] (-o FILE | [--target-folder DIR] --pst-name NAME)
//                 [--store-name NAME] [--json REPORT] [-q | -v] [--password-file FILE]
//                 [--protect-with-password-file FILE]
//                 [--after DATE] [--before DATE] [--only KINDS] [--exclude-folder PATH]...
//                 [--skip-duplicates] [--dry-run] [--max-size SIZE] SOURCE.pst...
//
//   zorvane-merge [--mode ...] --into EXISTING.pst [--json REPORT] ... SOURCE.pst...
//
// -o stands for the target folder and the file name; the target folder defaults to the current
// directory and the store name to the file name without its extension.
// --into adds to an existing Unicode PST instead of creating one; the file is locked while the
// run lasts and refused, before anything is written, when it is ANSI, has errors, is held by
// another process, is also a source, or is protected and no password fits.
//
// ParseMergeCommand reads the arguments; RunMergeCommand runs the engine's MergeJob with a
// terminal display and returns the exit status: 0 merged cleanly, 1 merged with errors, 2
// nothing merged (bad arguments, a missing source, or no target), 130 stopped. Relative paths
// are taken relative to the current directory. Passwords of protected sources come from the
// terminal (never echoed) or from a password file, never from the command line; so does the
// password that protects the new file. An option given an empty value is refused, never left to
// take the next argument. While a password is held the process writes no core dump, and every
// password is overwritten once used.
//
// Both run on the program's main thread. RunMergeCommand registers the command's password
// prompt with the store library for the run; the store library itself must be registered by
// the caller (the program does so at start-up; tests register a fake).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "engine/merge_options.h"

namespace zorvane::cli {

class StopSignals;
class SecretReader;

inline constexpr int kExitMerged = 0;
inline constexpr int kExitMergedWithErrors = 1;
inline constexpr int kExitNotMerged = 2;
inline constexpr int kExitStopped = 130;

// The owner-window value the command's runs hand to the store library for its password prompt.
inline constexpr std::int32_t kCommandLineOwnerWindow = 1;

struct MergeCommand {
  std::int32_t mode = engine::MergeModeJoin;
  std::string target_folder;  // absolute once parsed
  std::string pst_name;
  std::string store_name;
  bool exact_name = false;    // -o: a name another program takes meanwhile fails the run
  std::string into;           // absolute once parsed; empty: a new PST is created
  std::string json_report;    // absolute once parsed; empty: no report
  std::string password_file;  // absolute once parsed; empty: none
  // The file whose one line is the password to protect the new PST with; absolute once parsed;
  // empty: the new file has no password.
  std::string protect_password_file;
  bool quiet = false;                // errors and the new file's path only
  bool verbose = false;              // the whole log, as the wizard shows it
  std::vector<std::string> sources;  // absolute once parsed, in merge order
  // Selections, checked and normalised once parsed (see engine::MergeOptions).
  std::string after;   // "YYYY-MM-DDTHH:MM:SSZ"; empty: no bound
  std::string before;  // the same
  std::uint32_t only_kinds = 0;
  std::vector<std::string> excluded_folders;
  bool skip_duplicates = false;
  bool dry_run = false;
  std::uint64_t max_size = 0;  // bytes; 0: no limit
};

// "2024-03-01" or "2024-03-01T09:30[:15]" (UTC, an optional "Z") as "2024-03-01T09:30:15Z";
// empty when the text is not such a date.
std::string ParseDateBound(const std::string& text);
// "500M", "20G", "1T" (binary multiples, an optional "B") or plain bytes; 0 when not a size.
std::uint64_t ParseByteSize(const std::string& text);

struct ParsedCommand {
  std::optional<MergeCommand> command;  // set when a merge is to run
  int exit_status = 0;                  // otherwise: what to exit with (help, version, errors)
};

// Parses the arguments; messages (help, version, errors) go to `out` or `err`.
ParsedCommand ParseMergeCommand(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err);

// Where the run's output goes and what the streams are attached to.
struct Console {
  std::ostream* out = nullptr;          // log lines and the final message
  std::ostream* err = nullptr;          // errors, notices and the live progress display
  bool colour = false;                  // colour the log lines (out is a terminal)
  bool progress = false;                // draw the live progress display (err is a terminal)
  int width = 80;                       // columns of the terminal
  SecretReader* terminal = nullptr;     // reads passwords without echo; null: no terminal
  StopSignals* stop_signals = nullptr;  // Ctrl-C and friends; null: the run is not stopped
};

int RunMergeCommand(const MergeCommand& command, Console& console);

// Parses and runs: what the program's main does once the store library is registered.
int MergeMain(int argc, const char* const* argv, Console& console);

}  // namespace zorvane::cli
