#include "cli/merge/merge_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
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

// What makes a command unusable before anything is created; empty when it is fine.
std::string Problem(const MergeCommand& command) {
  if (Blank(command.target_folder)) return "the target folder is empty";
  if (Blank(command.pst_name)) return "the PST file name is empty";
  if (Blank(command.store_name)) return "the store name is empty";
  if (platform::PathExists(command.target_folder) &&
      !platform::IsDirectory(command.target_folder)) {
    return "the target folder " + command.target_folder + " is not a folder";
  }
  for (const std::string& source : command.sources) {
    if (!platform::PathExists(source)) return "no such source file: " + source;
    if (platform::IsDirectory(source)) return "the source " + source + " is a folder";
    if (::access(source.c_str(), R_OK) != 0) return "cannot read the source " + source;
  }
  if (!command.json_report.empty()) {
    const std::string folder = std::filesystem::path(command.json_report).parent_path().string();
    if (!platform::IsDirectory(folder)) return "no folder for the report " + command.json_report;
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
    rdo::SetPasswordPrompt(kCommandLineOwnerWindow, [&passwords](const std::u16string& path) {
      return passwords.Ask(path);
    });
  }
  ~PromptRegistration() { rdo::SetPasswordPrompt(kCommandLineOwnerWindow, {}); }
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
  app.add_option("--target-folder", command.target_folder, "folder that receives the new PST file")
      ->required();
  app.add_option("--pst-name", command.pst_name, "file name of the new PST file")->required();
  app.add_option("--store-name", command.store_name, "display name of the new PST store")
      ->required();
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
  command.target_folder = Absolute(command.target_folder);
  for (std::string& source : command.sources) source = Absolute(source);
  if (!command.json_report.empty()) command.json_report = Absolute(command.json_report);
  if (!command.password_file.empty()) command.password_file = Absolute(command.password_file);
  if (const std::string problem = Problem(command); !problem.empty()) {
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
  options.TargetFolder = com::Utf8ToUtf16(command.target_folder);
  options.PstName = com::Utf8ToUtf16(command.pst_name);
  options.StoreName = com::Utf8ToUtf16(command.store_name);
  options.Mode = command.mode;

  TerminalDisplay display(console, command.quiet);
  engine::MergeJob job(display);
  display.SetJob(&job);
  job.Options = &options;
  for (const std::string& source : command.sources) {
    job.SourceList.push_back(com::Utf8ToUtf16(source));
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
            display.Notice(
                "Stopping after the current item; what is copied so "
                "far stays in the new PST file. Press Ctrl-C again "
                "to quit at once.");
            return;
          }
          display.End();
          err << kProgram << ": quit at once; the new PST file may be incomplete" << std::endl;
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
    if (job.Report().TargetCreated) out << "New PST file: " << target << "\n";
    out.flush();
  } else if (status != kExitMerged) {
    err << message << "\n";
  }
  if (!command.json_report.empty()) {
    const Status saved = SaveMergeReport(command.json_report, command, job, status, seconds);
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
