/*
 * Runs one merge from parsed arguments to exit status. The command is turned into engine options
 * and a job, which a worker carries out while the calling thread waits for its end or for a stop
 * signal. During the run the store library calls back through two registrations, one asking for
 * passwords and one showing how far a source has been read. The job's stop flag links these parts:
 * the first signal sets it, and the reading of sources checks it. Outcome and report are read once
 * the job has ended, then printed and, if asked for, saved as JSON.
 */
#include "cli/merge/merge_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "cli/merge/merge_paths.h"
#include "cli/merge/merge_report.h"
#include "cli/merge/password_source.h"
#include "cli/merge/stop_signals.h"
#include "cli/merge/terminal_display.h"
#include "com/text.h"
#include "engine/merge_job.h"
#include "engine/transfer_rate.h"
#include "platform/files.h"
#include "rdo/register.h"
#include "rdo/staged_sources.h"

namespace zorvane::cli {
namespace {

constexpr const char* kProgram = kMergeProgram;

constexpr const char* kProtectedSourcesNote =
    "Note: some sources were protected by a password; the new PST file is not. To protect it,\n"
    "merge again with --protect-with-password-file FILE (the file's one line is the password),\n"
    "or set a password in Outlook. A PST password is not encryption.\n";

// Reads the password the new store is to be protected with: the file's one line. The error
// names the file.
Result<std::string> ReadProtectionPassword(const std::string& path) {
  auto lines = ReadPasswordFile(path);
  if (!lines.ok()) return lines.status();
  const std::string display = Shown(path);
  std::string password;
  const std::size_t count = lines->size();
  if (count == 1) password = (*lines)[0];
  // The wipe comes after the one line is copied out and before the count is judged, so the error
  // returns below have wiped the lines too. The caller has to wipe the copy it receives.
  for (std::string& line : *lines) WipeSecret(line);
  if (count == 0) return Status::Error("the password file " + display + " holds no password");
  if (count > 1) {
    return Status::Error("the password file " + display +
                         " holds more than one line; give the one password for the new file");
  }
  return password;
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
  // Reached only by a value outside the four cases; it is reported as an error rather than as a
  // clean merge.
  return kExitMergedWithErrors;
}

// Removes the command's password prompt from the store library when the run is over.
class PromptRegistration {
 public:
  // The callback keeps a reference to passwords, so that object must outlive this one.
  // RunMergeCommand ensures it by declaring it first.
  explicit PromptRegistration(PasswordSource& passwords) {
    rdo::SetCheckedPasswordPrompt(
        kCommandLineOwnerWindow,
        [&passwords](const std::u16string& path, const rdo::PasswordCheck& fits) {
          return passwords.Ask(path, fits);
        });
  }
  // An empty function takes the prompt out again, so the library holds no reference to a
  // PasswordSource that is gone.
  ~PromptRegistration() { rdo::SetCheckedPasswordPrompt(kCommandLineOwnerWindow, {}); }
  // Not copyable, because the destructor of a copy would remove the prompt while the first object
  // still needs it.
  PromptRegistration(const PromptRegistration&) = delete;
  PromptRegistration& operator=(const PromptRegistration&) = delete;
};

// Shows the reading of sources that are not PST files (an mbox is converted before it is
// merged) and stops it when the run is stopped; removed from the store library when done.
class StagingRegistration {
 public:
  // The callbacks hold references to display and job, so both must live longer than this object.
  StagingRegistration(TerminalDisplay& display, engine::MergeJob& job) {
    rdo::StagingObserver observer;
    // last belongs to the lambda and keeps its value from call to call, which is why the lambda is
    // mutable.
    observer.progress = [&display, &job, last = std::chrono::steady_clock::time_point()](
                            const std::string& source, std::uint64_t done,
                            std::uint64_t total) mutable {
      const auto now = std::chrono::steady_clock::now();
      // The label changes at most once in 200 ms, except that the end is shown whatever the time;
      // otherwise the last figure on screen could stay short of the total.
      if (now - last >= std::chrono::milliseconds(200) || done == total) {
        last = now;
        // The shift by 20 rounds down to whole units of 1048576 bytes, so 3500000 bytes are shown
        // as 3 MB.
        std::string text = "Reading " + std::filesystem::path(source).filename().string() + ": " +
                           std::to_string(done >> 20) + " MB";
        if (total > 0) text += " of " + std::to_string(total >> 20) + " MB";
        display.SetFolderLabel(com::PathToUtf16(text));
      }
      // Answered on every call, not just when the label changes, so a stop does not wait for the
      // next refresh. False ends the reading.
      return job.StopRequested.load() == 0;
    };
    observer.note = [&display](const std::string&, const std::string& note) {
      display.AppendLog(com::PathToUtf16("Not read as mail: " + note), engine::kLogBlack);
    };
    rdo::SetStagingObserver(std::move(observer));
  }
  ~StagingRegistration() { rdo::SetStagingObserver({}); }
  StagingRegistration(const StagingRegistration&) = delete;
  StagingRegistration& operator=(const StagingRegistration&) = delete;
};

// The run in two lines: what became of the items, and how much was read how fast.
void PrintSummary(std::ostream& out, const engine::MergeReport& report, const MergeCommand& command,
                  std::int64_t bytes, double seconds) {
  // A dry run copies nothing, so these counts are left out; RunMergeCommand prints what a merge
  // would copy instead.
  if (!report.DryRun) {
    out << "Items: " << report.ItemsCopied() << " copied";
    if (const std::int64_t damaged = report.ItemsDamaged(); damaged > 0) {
      out << " (" << damaged << " damaged)";
    }
    out << ", " << report.ItemsNotCopied() << " not copied, " << report.ItemsFiltered()
        << " filtered, " << report.DuplicatesSkipped() << " duplicates skipped";
    if (const std::int64_t similar = report.SimilarKept(); similar > 0) {
      out << ", " << similar << " similar kept";
    }
    if (const std::int64_t not_reached = report.ItemsNotReached(); not_reached > 0) {
      out << ", " << not_reached << " not reached";
    }
    out << "\n";
  }
  const std::size_t sources = command.sources.size();
  out << "Read " << engine::FormatBytes(bytes) << " from " << sources
      << (sources == 1 ? " source" : " sources") << " in " << engine::FormatDuration(seconds);
  // Without a measured time there is no rate, which also avoids a division by zero. The rate uses
  // decimal megabytes: 250000000 bytes in 10 seconds are 25.0 MB/s.
  if (seconds > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(bytes) / 1e6 / seconds);
    out << " (" << rate << " MB/s)";
  }
  out << "\n";
}

}  // namespace

// The order of the locals is part of how this works, as they are destroyed in reverse. The
// registrations go before the password source, display and job they refer to, and the secrets are
// wiped before no_dumps ends.
int RunMergeCommand(const MergeCommand& command, Console& console) {
  std::ostream& out = *console.out;
  std::ostream& err = *console.err;
  // No core dump from before the first password is read to after the last is wiped.
  std::optional<NoCoreDumps> no_dumps;
  if (!command.password_file.empty() || !command.protect_password_file.empty()) {
    no_dumps.emplace();
  }
  std::vector<std::string> candidates;
  // Declared after the vector, so its destructor runs while the strings still exist. It covers the
  // early return taken when the protection password can't be read.
  struct CandidatesWiped {
    std::vector<std::string>& candidates;
    ~CandidatesWiped() {
      for (std::string& candidate : candidates) WipeSecret(candidate);
    }
  } candidates_wiped{candidates};
  if (!command.password_file.empty()) {
    auto passwords = ReadPasswordFile(command.password_file);
    if (!passwords.ok()) {
      err << kProgram << ": " << passwords.message() << "\n";
      return kExitNotMerged;
    }
    candidates = std::move(*passwords);
  }

  engine::MergeOptions options;
  // Wiped when the run is over, whichever way it ends.
  struct WipedOnExit {
    std::u16string& secret;
    ~WipedOnExit() { WipeSecret(secret); }
  } wiped{options.Password};
  if (!command.protect_password_file.empty()) {
    auto password = ReadProtectionPassword(command.protect_password_file);
    if (!password.ok()) {
      err << kProgram << ": " << password.message() << "\n";
      return kExitNotMerged;
    }
    // From here the password lives in options, where WipedOnExit clears it; the UTF-8 copy is
    // wiped at once.
    options.Password = com::Utf8ToUtf16(*password);
    WipeSecret(*password);
  }
  // Paths travel as bytes (see com::PathToUtf16); only the store's display name is text.
  options.TargetFolder = com::PathToUtf16(command.target_folder);
  options.PstName = com::PathToUtf16(command.pst_name);
  options.StoreName = com::Utf8ToUtf16(command.store_name);
  options.Mode = command.mode;
  options.After = com::Utf8ToUtf16(command.after);
  options.Before = com::Utf8ToUtf16(command.before);
  options.OnlyKinds = command.only_kinds;
  for (const std::string& path : command.excluded_folders) {
    options.ExcludedFolders.push_back(com::Utf8ToUtf16(path));
  }
  options.SkipDuplicates = command.skip_duplicates;
  options.DryRun = command.dry_run;
  options.MaxSize = command.max_size;
  if (!command.into.empty()) options.IntoPath = com::PathToUtf16(command.into);
  options.ExactTargetName = command.exact_name;
  // Matches the separator that the help text of --exclude-folder prescribes.
  options.FolderSeparator = u"/";

  const Verbosity verbosity = command.quiet     ? Verbosity::kQuiet
                              : command.verbose ? Verbosity::kVerbose
                                                : Verbosity::kNormal;
  TerminalDisplay display(console, verbosity);
  engine::MergeJob job(display);
  // The job needs the display to be built, so the display can be told of the job only afterwards.
  display.SetJob(&job);
  // The job holds a pointer, so options must stay in place until the job has ended.
  job.Options = &options;
  for (const std::string& source : command.sources) {
    job.SourceList.push_back(com::PathToUtf16(source));
  }
  // The same value that PromptRegistration registers under, which ties the job's password
  // questions to this prompt.
  job.OwnerWindow = kCommandLineOwnerWindow;
  PasswordSource passwords(std::move(candidates), console.terminal, err, job.StopRequested);
  if (!command.into.empty()) passwords.RememberTypedFor(options.IntoPath);
  PromptRegistration prompt(passwords);
  StagingRegistration staging(display, job);
  std::atomic<bool> ended{false};
  StopSignals* stop_signals = console.stop_signals;
  // The flag is set before the wake-up. The other way round, the waiting thread could wake, still
  // find ended false and go back to waiting.
  job.SetCompletionCallback([&ended, stop_signals](engine::MergeJob&) {
    ended.store(true);
    if (stop_signals != nullptr) stop_signals->Wake();
  });

  // Before the worker starts, so that it inherits the blocked signals.
  if (console.stop_signals != nullptr) console.stop_signals->Block();
  const auto started = std::chrono::steady_clock::now();
  if (!job.Start()) {
    err << kProgram << ": the merge could not be started\n";
    return kExitNotMerged;
  }
  if (console.stop_signals != nullptr) {
    // The wait goes on after the first signal, because the job still has to finish its current
    // item. A second signal does not wait for the job.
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
          // _Exit runs no destructors and does not flush the C++ streams, so the messages above
          // end in std::endl.
          std::_Exit(kExitStopped);
        });
  }
  // Without stop signals this is the whole wait. The outcome, text and report are read only after
  // it, when the worker no longer changes them.
  job.Wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  display.End();

  int status = ExitStatusFor(job.Outcome());
  const std::string message = com::Utf16ToUtf8(job.CompletionText());
  const engine::MergeReport& report = job.Report();
  if (!command.quiet) {
    out << message << "\n";
    PrintSummary(out, report, command, display.SourcesBytes(), seconds);
    if (report.TargetCreated && !report.TargetRemoved) {
      for (const std::u16string& file : report.TargetFiles) {
        out << "New PST file: " << com::Utf16ToUtf8(file) << "\n";
      }
    } else if (report.TargetAppended) {
      out << "Added to the PST file: " << com::Utf16ToUtf8(job.TargetPstPath) << " ("
          << report.ItemsCopied() << " items)\n";
    }
    // The note is for a new file that still exists and has no password although a protected source
    // was opened. A run with --into does not print it.
    if (passwords.OpenedProtected() && report.TargetCreated && !report.TargetRemoved &&
        options.Password.empty()) {
      out << kProtectedSourcesNote;
    }
    if (report.DryRun) {
      out << "A merge would copy " << report.ItemsToCopy() << " items from " << report.Folders()
          << " folders, about " << report.BytesToCopy()
          << " bytes (what those items take in their sources)";
      if (command.skip_duplicates) {
        out << "; duplicates found: " << report.DuplicatesSkipped();
        if (const std::int64_t similar = report.SimilarKept(); similar > 0) {
          out << "; similar items, to be kept: " << similar;
        }
      }
      out << "\n";
    }
    out.flush();
  } else {
    // In a quiet run standard output carries nothing but paths, so the message of a run that did
    // not end cleanly goes to the error stream.
    if (status != kExitMerged) err << message << "\n";
    // Quiet runs still say where the result is, one path a line, so that a script can take it
    // from standard output.
    if (report.TargetCreated && !report.TargetRemoved) {
      for (const std::u16string& file : report.TargetFiles) out << com::Utf16ToUtf8(file) << "\n";
    } else if (report.TargetAppended) {
      out << com::Utf16ToUtf8(job.TargetPstPath) << "\n";
    }
    out.flush();
  }
  // Sent to the error stream for the same reason: a script reading the paths must not find this
  // text among them.
  if (command.quiet && passwords.OpenedProtected() && report.TargetCreated &&
      !report.TargetRemoved && options.Password.empty()) {
    err << kProtectedSourcesNote;
  }
  if (!command.json_report.empty()) {
    Status saved = Status::Ok();
    // Checked again now that the new file exists: the report never takes the place of a PST.
    if (IsSameFile(command.json_report, com::Utf16ToPath(job.TargetPstPath))) {
      saved = Status::Error("the report " + Shown(command.json_report) +
                            " would replace the PST file; it was not written");
    } else {
      // The report records the status as it is before saving; a failure to save can change the
      // exit status only afterwards.
      saved = SaveMergeReport(command.json_report, command, job, status, seconds);
    }
    if (!saved.ok()) {
      err << kProgram << ": " << saved.message() << "\n";
      // A merge that went well but lost its report ends as merged with errors. Any other status
      // already tells of a problem and is kept.
      if (status == kExitMerged) status = kExitMergedWithErrors;
    }
  }
  // Comes after the last reads of the job's report, text and target path.
  job.Finish();
  return status;
}

int MergeMain(int argc, const char* const* argv, Console& console) {
  ParsedCommand parsed = ParseMergeCommand(argc, argv, *console.out, *console.err);
  // No command means that help or the version was shown or the arguments were refused. The parser
  // has already written its text, so just its status is passed on.
  if (!parsed.command) return parsed.exit_status;
  return RunMergeCommand(*parsed.command, console);
}

}  // namespace zorvane::cli
