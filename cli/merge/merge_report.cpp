#include "cli/merge/merge_report.h"

#include <cerrno>
#include <fstream>
#include <ostream>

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

}  // namespace

void WriteMergeReport(std::ostream& out, const MergeCommand& command, const engine::MergeJob& job,
                      int exit_status, double seconds) {
  const engine::MergeReport& report = job.Report();
  JsonWriter json(out);
  json.BeginObject();
  json.Key("target");
  json.String(com::Utf16ToUtf8(job.TargetPstPath));
  json.Key("target_created");
  json.Bool(report.TargetCreated);
  if (!report.TargetCreated) {
    json.Key("target_error");
    json.String(Text(report.TargetError));
  }
  json.Key("mode");
  json.String(ModeName(command.mode));
  json.Key("store_name");
  json.String(command.store_name);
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
    json.Key("path");
    json.String(command.sources[i]);
    json.Key("processed");
    json.Bool(source != nullptr);
    json.Key("opened");
    json.Bool(source != nullptr && source->Opened);
    if (source != nullptr && !source->Opened) {
      json.Key("error");
      json.String(Text(source->OpenError));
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
  json.EndObject();
  json.Key("duration_seconds");
  json.Double(seconds);
  json.EndObject();
  out << "\n";
}

Status SaveMergeReport(const std::string& path, const MergeCommand& command,
                       const engine::MergeJob& job, int exit_status, double seconds) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return Status::Error("cannot write the report " + path + ": " +
                         platform::SystemErrorText(errno));
  }
  WriteMergeReport(file, command, job, exit_status, seconds);
  file.close();
  if (!file) return Status::Error("cannot write the report " + path);
  return Status::Ok();
}

}  // namespace zorvane::cli
