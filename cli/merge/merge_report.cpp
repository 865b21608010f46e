#include "cli/merge/merge_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "cli/json_writer.h"
#include "cli/merge/merge_command.h"
#include "com/text.h"
#include "engine/merge_job.h"
#include "platform/files.h"

namespace zorvane::cli {
namespace {

const char* ModeName(std::int32_t mode) {
  switch (mode) {
    case engine::MergeModeMerge:
      return "merge";
    case engine::MergeModeContacts:
      return "contacts";
    default:
      return "join";
  }
}

const char* OutcomeName(engine::MergeOutcome outcome) {
  switch (outcome) {
    case engine::MergeOutcome::kSuccess:
      return "merged";
    case engine::MergeOutcome::kStopped:
      return "stopped";
    case engine::MergeOutcome::kNotMerged:
      return "not-merged";
    case engine::MergeOutcome::kMergedWithErrors:
      return "merged-with-errors";
  }
  return "merged-with-errors";
}

// The job's texts carry the log's line separators; the report wants the bare text.
std::string Text(const std::u16string& text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == u'\n' || text[start] == u'\r')) ++start;
  return com::Utf16ToUtf8(std::u16string_view(text).substr(start));
}

// A path as text (U+FFFD where its bytes are not UTF-8), and its exact bytes in hex when they
// differ from that text, so a reader can still find the file.
void Path(JsonWriter& json, std::string_view key, const std::string& bytes) {
  const std::string text = com::Utf16ToUtf8(com::PathToUtf16(bytes));
  json.Key(key);
  json.String(text);
  if (text != bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
      hex += kHex[byte >> 4];
      hex += kHex[byte & 0xF];
    }
    json.Key(std::string(key) + "_bytes");
    json.String(hex);
  }
}

void Problems(JsonWriter& json, std::string_view key,
              const std::vector<engine::MergeProblem>& problems, bool with_subject) {
  json.Key(key);
  json.BeginArray();
  for (const engine::MergeProblem& problem : problems) {
    json.BeginObject();
    json.Key("folder");
    json.String(com::Utf16ToUtf8(problem.Folder));
    if (with_subject) {
      json.Key("subject");
      json.String(com::Utf16ToUtf8(problem.Subject));
    }
    json.Key("cause");
    json.String(Text(problem.Cause));
    json.EndObject();
  }
  json.EndArray();
}

}  // namespace

void WriteMergeReport(std::ostream& out, const MergeCommand& command, const engine::MergeJob& job,
                      int exit_status, double seconds) {
  const engine::MergeReport& report = job.Report();
  JsonWriter json(out);
  json.BeginObject();
  // The first new file; "targets" lists every one when a size limit split the run.
  Path(json, "target",
       com::Utf16ToPath(report.TargetFiles.empty() ? job.TargetPstPath : report.TargetFiles[0]));
  json.Key("targets");
  json.BeginArray();
  for (const std::u16string& file : report.TargetFiles) json.String(com::Utf16ToUtf8(file));
  json.EndArray();
  json.Key("dry_run");
  json.Bool(report.DryRun);
  json.Key("target_created");
  json.Bool(report.TargetCreated);
  if (!command.into.empty()) {
    // Added to an existing file: the items counted below are what it gained.
    json.Key("target_appended");
    json.Bool(report.TargetAppended);
    if (command.skip_duplicates) {
      // The file's own items read first, so that their duplicates are skipped.
      json.Key("target_items_indexed");
      json.Number(report.TargetItemsIndexed);
    }
  }
  if (!report.TargetOpen()) {
    json.Key("target_error");
    json.String(Text(report.TargetError));
  }
  if (!report.TargetFailure.empty()) {
    json.Key("target_failure");
    json.String(Text(report.TargetFailure));
  }
  if (report.TargetRemoved) {
    json.Key("target_removed");
    json.Bool(true);
  }
  // The permission bits of the new files (or of the file added to), as chmod takes them.
  char mode[8];
  std::snprintf(mode, sizeof mode, "0%03o", report.TargetMode & 0777);
  json.Key("target_mode");
  json.String(mode);
  if (report.OutOfMemory) {
    json.Key("out_of_memory");
    json.Bool(true);
  }
  json.Key("mode");
  json.String(ModeName(command.mode));
  json.Key("store_name");
  json.String(com::Utf16ToUtf8(com::Utf8ToUtf16(command.store_name)));
  json.Key("outcome");
  json.String(OutcomeName(job.Outcome()));
  json.Key("message");
  json.String(com::Utf16ToUtf8(job.CompletionText()));
  json.Key("exit_status");
  json.Number(exit_status);

  json.Key("sources");
  json.BeginArray();
  std::int64_t opened = 0;
  for (std::size_t i = 0; i < command.sources.size(); ++i) {
    // The job reports the sources it began, in list order; a stop leaves the rest untouched.
    const engine::SourceReport* source = i < report.Sources.size() ? &report.Sources[i] : nullptr;
    json.BeginObject();
    Path(json, "path", command.sources[i]);
    // A source the run ended before beginning is named with the reason, and was not processed.
    const bool begun = source != nullptr && (source->Opened || source->NotReached.empty());
    json.Key("processed");
    json.Bool(begun);
    json.Key("opened");
    json.Bool(source != nullptr && source->Opened);
    if (begun && !source->Opened) {
      json.Key("error");
      json.String(Text(source->OpenError));
    }
    if (source != nullptr && !source->NotReached.empty()) {
      json.Key("not_reached");
      json.String(Text(source->NotReached));
      json.Key("items_not_reached");
      json.Number(source->ItemsNotReached);
      json.Key("folders_not_reached");
      json.Number(source->FoldersNotReached);
    }
    if (source != nullptr && !source->ReadError.empty()) {
      json.Key("read_error");
      json.String(Text(source->ReadError));
    }
    if (source != nullptr && !source->Damage.empty()) {
      json.Key("damage");
      json.BeginArray();
      for (const std::u16string& finding : source->Damage) json.String(Text(finding));
      json.EndArray();
    }
    if (source != nullptr && !source->JoinFolderName.empty()) {
      json.Key("join_folder");
      json.String(com::Utf16ToUtf8(source->JoinFolderName));
    }
    json.Key("folders");
    json.Number(source ? source->Folders : 0);
    json.Key("folders_not_read");
    json.Number(source ? source->FoldersNotRead : 0);
    json.Key("items_copied");
    json.Number(source ? source->ItemsCopied : 0);
    json.Key("items_not_copied");
    json.Number(source ? source->ItemsNotCopied : 0);
    json.Key("items_damaged");
    json.Number(source ? static_cast<std::int64_t>(source->Damaged.size()) : 0);
    json.Key("items_filtered");
    json.Number(source ? source->ItemsFiltered : 0);
    json.Key("duplicates_skipped");
    json.Number(source ? source->DuplicatesSkipped : 0);
    json.Key("similar_kept");
    json.Number(source ? source->SimilarKept : 0);
    json.Key("folders_excluded");
    json.Number(source ? source->FoldersExcluded : 0);
    if (report.DryRun) {
      json.Key("items_to_copy");
      json.Number(source ? source->ItemsToCopy : 0);
      json.Key("bytes_to_copy");
      json.Number(source ? static_cast<std::int64_t>(source->BytesToCopy) : 0);
    }
    if (source != nullptr) {
      Problems(json, "not_copied", source->NotCopied, true);
      Problems(json, "damaged", source->Damaged, true);
      Problems(json, "folders_not_read_list", source->NotRead, false);
    }
    json.EndObject();
    if (source != nullptr && source->Opened) ++opened;
  }
  json.EndArray();

  json.Key("totals");
  json.BeginObject();
  json.Key("sources");
  json.Number(static_cast<std::int64_t>(command.sources.size()));
  json.Key("sources_opened");
  json.Number(opened);
  json.Key("folders");
  json.Number(report.Folders());
  json.Key("folders_not_read");
  json.Number(report.FoldersNotRead());
  json.Key("items_copied");
  json.Number(report.ItemsCopied());
  json.Key("items_not_copied");
  json.Number(report.ItemsNotCopied());
  json.Key("items_not_reached");
  json.Number(report.ItemsNotReached());
  json.Key("folders_not_reached");
  json.Number(report.FoldersNotReached());
  json.Key("sources_not_reached");
  json.Number(static_cast<std::int64_t>(report.SourcesNotReached()));
  json.Key("items_damaged");
  json.Number(report.ItemsDamaged());
  json.Key("items_filtered");
  json.Number(report.ItemsFiltered());
  json.Key("duplicates_skipped");
  json.Number(report.DuplicatesSkipped());
  json.Key("similar_kept");
  json.Number(report.SimilarKept());
  json.Key("folders_excluded");
  json.Number(report.FoldersExcluded());
  if (report.DryRun) {
    json.Key("items_to_copy");
    json.Number(report.ItemsToCopy());
    // The bytes the items take in their sources: the new file takes about as much.
    json.Key("bytes_to_copy");
    json.Number(static_cast<std::int64_t>(report.BytesToCopy()));
  }
  json.EndObject();
  json.Key("duration_seconds");
  json.Double(seconds);
  json.EndObject();
  out << "\n";
}

Status SaveMergeReport(const std::string& path, const MergeCommand& command,
                       const engine::MergeJob& job, int exit_status, double seconds) {
  const std::string shown = com::Utf16ToUtf8(com::PathToUtf16(path));
  auto failed = [&](int error) {
    return Status::Error("cannot write the report " + shown + ": " +
                         platform::SystemErrorText(error));
  };
  std::ostringstream text;
  WriteMergeReport(text, command, job, exit_status, seconds);
  const std::string bytes = text.str();

  // Written beside the report and renamed over it once complete and on disk, so a report is
  // either the old one or the whole new one, and a failure never leaves half of it.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) error = errno;
    if (wrote > 0) done += static_cast<std::size_t>(wrote);
  }
  // The report names folders, subjects and paths: no more open than the file it reports on.
  if (error == 0 && ::fchmod(fd, static_cast<mode_t>(job.Report().TargetMode & 0666)) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failed(error);
  }
  // The rename itself is made durable with the folder.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    if (::fsync(dir) != 0) error = errno;
    ::close(dir);
  }
  if (error != 0) return failed(error);
  return Status::Ok();
}

}  // namespace zorvane::cli
