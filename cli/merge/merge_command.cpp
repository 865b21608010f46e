#include "cli/merge/merge_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>

#include "cli/merge/merge_report.h"
#include "cli/merge/password_source.h"
#include "cli/merge/stop_signals.h"
#include "cli/merge/terminal_display.h"
#include "com/text.h"
#include "engine/merge_job.h"
#include "engine/target_pst.h"
#include "platform/files.h"
#include "rdo/register.h"

namespace zorvane::cli {
namespace {

constexpr const char* kProgram = "zorvane-merge";

std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

bool Blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// A path as people read it: the bytes of a name that is not UTF-8 show as U+FFFD.
std::string Shown(const std::string& path) { return com::Utf16ToUtf8(com::PathToUtf16(path)); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the report would land on the file at `other`: the same normalised path, or, when both
// exist, the same file (a link, another spelling).
bool IsSameFile(const std::string& report, const std::string& other) {
  if (std::filesystem::path(report).lexically_normal() ==
      std::filesystem::path(other).lexically_normal()) {
    return true;
  }
  struct stat a {
  }, b{};
  return ::stat(report.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && SameFile(a, b);
}

// The file the new PST will be, unless a file is already there (then a number is added).
std::string PlannedTarget(const MergeCommand& command) {
  const std::u16string name = engine::TargetPstFileName(com::PathToUtf16(command.pst_name));
  return (std::filesystem::path(command.target_folder) /
          com::Utf16ToPath(engine::CleanFileName(name)))
      .lexically_normal()
      .string();
}

// What makes a source unusable, checked before anything is created; empty when it is fine.
std::string SourceProblem(const std::string& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) return "no such source file: " + Shown(source);
    return "cannot open the source " + Shown(source) + ": " + platform::SystemErrorText(error);
  }
  if (S_ISDIR(info.st_mode)) return "the source " + Shown(source) + " is a folder";
  // A pipe or a device could block the open, or never end.
  if (!S_ISREG(info.st_mode)) return "the source " + Shown(source) + " is not a regular file";
  if (::access(source.c_str(), R_OK) != 0) return "cannot read the source " + Shown(source);
  return {};
}

// What makes a command unusable before anything is created; empty when it is fine.
std::string Problem(const MergeCommand& command, bool target_folder_given, bool pst_name_given,
                    bool store_name_given) {
  if (!command.into.empty()) {
    if (target_folder_given || pst_name_given || store_name_given) {
      return "--into adds to an existing PST file: --target-folder, --pst-name and --store-name "
             "are for a new one";
    }
    if (!platform::PathExists(command.into)) return "no PST file to add to: " + Shown(command.into);
    if (platform::IsDirectory(command.into)) return "--into names a folder: " + Shown(command.into);
    for (const std::string& source : command.sources) {
      if (IsSameFile(command.into, source)) {
        return "the PST file to add to, " + Shown(command.into) + ", is also a source";
      }
    }
  } else {
    if (!target_folder_given) return "--target-folder is required";
    if (!pst_name_given) return "--pst-name is required";
    if (!store_name_given) return "--store-name is required";
  }
  if (command.into.empty() && Blank(command.target_folder)) return "the target folder is empty";
  if (command.into.empty() && Blank(command.pst_name)) return "the PST file name is empty";
  if (command.into.empty() && Blank(command.store_name)) return "the store name is empty";
  if (command.into.empty() && platform::PathExists(command.target_folder) &&
      !platform::IsDirectory(command.target_folder)) {
    return "the target folder " + Shown(command.target_folder) + " is not a folder";
  }
  for (const std::string& source : command.sources) {
    if (std::string problem = SourceProblem(source); !problem.empty()) return problem;
  }
  if (!command.json_report.empty()) {
    const std::string& report = command.json_report;
    const std::string folder = std::filesystem::path(report).parent_path().string();
    if (!platform::IsDirectory(folder)) return "no folder for the report " + Shown(report);
    for (const std::string& source : command.sources) {
      if (IsSameFile(report, source)) {
        return "the report " + Shown(report) + " would replace the source " + Shown(source);
      }
    }
    if (command.into.empty() && IsSameFile(report, PlannedTarget(command))) {
      return "the report " + Shown(report) + " would replace the new PST file";
    }
    if (!command.into.empty() && IsSameFile(report, command.into)) {
      return "the report " + Shown(report) + " would replace the PST file added to";
    }
    if (platform::IsDirectory(report)) return "the report " + Shown(report) + " is a folder";
  }
  return {};
}

int ExitStatusFor(engine::MergeOutcome outcome) {
  switch (outcome) {
    case engine::MergeOutcome::kSuccess:
      return kExitMerged;
    case engine::MergeOutcome::kStopped:
      return kExitStopped;
    case engine::MergeOutcome::kNotMerged:
      return kExitNotMerged;
    case engine::MergeOutcome::kMergedWithErrors:
      return kExitMergedWithErrors;
  }
  return kExitMergedWithErrors;
}

// Removes the command's password prompt from the store library when the run is over.
class PromptRegistration {
 public:
  explicit PromptRegistration(PasswordSource& passwords) {
    rdo::SetCheckedPasswordPrompt(
        kCommandLineOwnerWindow,
        [&passwords](const std::u16string& path, const rdo::PasswordCheck& fits) {
          return passwords.Ask(path, fits);
        });
  }
  ~PromptRegistration() { rdo::SetCheckedPasswordPrompt(kCommandLineOwnerWindow, {}); }
  PromptRegistration(const PromptRegistration&) = delete;
  PromptRegistration& operator=(const PromptRegistration&) = delete;
};

}  // namespace

ParsedCommand ParseMergeCommand(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err) {
  CLI::App app("Merges two or more Outlook PST files into one new PST file.", kProgram);
  app.set_version_flag("--version", std::string(kProgram) + " " + ZORVANE_VERSION_STRING);
  app.footer(
      "Exit status: 0 merged, 1 merged with errors, 2 nothing merged, 130 stopped.\n"
      "Passwords of protected sources are asked on the terminal, without echo, or taken from\n"
      "--password-file; never from the command line.");

  MergeCommand command;
  const std::map<std::string, std::int32_t> modes = {{"join", engine::MergeModeJoin},
                                                     {"merge", engine::MergeModeMerge},
                                                     {"contacts", engine::MergeModeContacts}};
  std::string mode = "join";
  app.add_option("--mode", mode,
                 "join: each source in a top folder of its own (the default); merge: into "
                 "same-named folders; contacts: contact folders only, into same-named folders")
      ->check(CLI::IsMember({"join", "merge", "contacts"}, CLI::ignore_case))
      ->type_name("MODE");
  CLI::Option* target_folder = app.add_option("--target-folder", command.target_folder,
                                              "folder that receives the new PST file");
  CLI::Option* pst_name =
      app.add_option("--pst-name", command.pst_name, "file name of the new PST file");
  CLI::Option* store_name =
      app.add_option("--store-name", command.store_name, "display name of the new PST store");
  app.add_option("--into", command.into,
                 "add to this existing (Unicode) PST file instead of creating a new one; "
                 "--target-folder, --pst-name and --store-name are then not given")
      ->type_name("PST");
  app.add_option("--json", command.json_report, "write a report of the run as JSON to this file");
  app.add_option("--password-file", command.password_file,
                 "file of passwords for protected sources, one a line, tried in turn");
  app.add_flag("-q,--quiet", command.quiet, "print errors only");
  app.add_option("sources", command.sources, "source PST files, merged in this order")
      ->required()
      ->expected(1, -1);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, out, err);
    return {std::nullopt, status == 0 ? 0 : kExitNotMerged};
  }

  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  command.mode = modes.at(mode);
  if (!command.target_folder.empty()) command.target_folder = Absolute(command.target_folder);
  if (!command.into.empty()) command.into = Absolute(command.into);
  for (std::string& source : command.sources) source = Absolute(source);
  if (!command.json_report.empty()) command.json_report = Absolute(command.json_report);
  if (!command.password_file.empty()) command.password_file = Absolute(command.password_file);
  if (const std::string problem = Problem(command, target_folder->count() > 0,
                                          pst_name->count() > 0, store_name->count() > 0);
      !problem.empty()) {
    err << kProgram << ": " << problem << "\n";
    return {std::nullopt, kExitNotMerged};
  }
  return {std::move(command), 0};
}

int RunMergeCommand(const MergeCommand& command, Console& console) {
  std::ostream& out = *console.out;
  std::ostream& err = *console.err;
  std::vector<std::string> candidates;
  if (!command.password_file.empty()) {
    auto passwords = ReadPasswordFile(command.password_file);
    if (!passwords.ok()) {
      err << kProgram << ": " << passwords.message() << "\n";
      return kExitNotMerged;
    }
    candidates = std::move(*passwords);
  }

  engine::MergeOptions options;
  // Paths travel as bytes (see com::PathToUtf16); only the store's display name is text.
  options.TargetFolder = com::PathToUtf16(command.target_folder);
  options.PstName = com::PathToUtf16(command.pst_name);
  options.StoreName = com::Utf8ToUtf16(command.store_name);
  options.Mode = command.mode;
  if (!command.into.empty()) options.IntoPath = com::PathToUtf16(command.into);

  TerminalDisplay display(console, command.quiet);
  engine::MergeJob job(display);
  display.SetJob(&job);
  job.Options = &options;
  for (const std::string& source : command.sources) {
    job.SourceList.push_back(com::PathToUtf16(source));
  }
  job.OwnerWindow = kCommandLineOwnerWindow;
  PasswordSource passwords(std::move(candidates), console.terminal, err, job.StopRequested);
  PromptRegistration prompt(passwords);
  std::atomic<bool> ended{false};
  job.SetCompletionCallback([&ended](engine::MergeJob&) { ended.store(true); });

  // Before the worker starts, so that it inherits the blocked signals.
  if (console.stop_signals != nullptr) console.stop_signals->Block();
  const auto started = std::chrono::steady_clock::now();
  if (!job.Start()) {
    err << kProgram << ": the merge could not be started\n";
    return kExitNotMerged;
  }
  if (console.stop_signals != nullptr) {
    console.stop_signals->WaitUntil(
        [&ended] { return ended.load(); },
        [&](int count) {
          if (count == 1) {
            job.RequestStop();
            display.Notice(command.into.empty()
                               ? "Stopping after the current item; what is copied so "
                                 "far stays in the new PST file. Press Ctrl-C again "
                                 "to quit at once."
                               : "Stopping after the current item; what is copied so "
                                 "far stays in the PST file. Press Ctrl-C again "
                                 "to quit at once.");
            return;
          }
          display.End();
          if (command.into.empty()) {
            err << kProgram << ": quit at once; the new PST file may be incomplete" << std::endl;
          } else {
            // Nothing after the last commit is in the file: it holds its old items and what
            // that commit counted.
            err << kProgram << ": quit at once; the PST file holds what its last commit held"
                << std::endl;
          }
          std::_Exit(kExitStopped);
        });
  }
  job.Wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  display.End();

  int status = ExitStatusFor(job.Outcome());
  const std::string message = com::Utf16ToUtf8(job.CompletionText());
  const std::string target = com::Utf16ToUtf8(job.TargetPstPath);
  if (!command.quiet) {
    out << message << "\n";
    if (job.Report().TargetCreated && !job.Report().TargetRemoved) {
      out << "New PST file: " << target << "\n";
    } else if (job.Report().TargetAppended) {
      out << "Added to the PST file: " << target << " (" << job.Report().ItemsCopied()
          << " items)\n";
    }
    out.flush();
  } else if (status != kExitMerged) {
    err << message << "\n";
  }
  if (!command.json_report.empty()) {
    Status saved = Status::Ok();
    // Checked again now that the new file exists: the report never takes the place of a PST.
    if (IsSameFile(command.json_report, com::Utf16ToPath(job.TargetPstPath))) {
      saved = Status::Error("the report " + Shown(command.json_report) +
                            " would replace the PST file; it was not written");
    } else {
      saved = SaveMergeReport(command.json_report, command, job, status, seconds);
    }
    if (!saved.ok()) {
      err << kProgram << ": " << saved.message() << "\n";
      if (status == kExitMerged) status = kExitMergedWithErrors;
    }
  }
  job.Finish();
  return status;
}

int MergeMain(int argc, const char* const* argv, Console& console) {
  ParsedCommand parsed = ParseMergeCommand(argc, argv, *console.out, *console.err);
  if (!parsed.command) return parsed.exit_status;
  return RunMergeCommand(*parsed.command, console);
}

}  // namespace zorvane::cli
