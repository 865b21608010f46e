/*
 * Turns the file names of a merge command into settled paths and refuses a command that cannot run
 * or would overwrite a file it needs. SettleTarget fills in the target fields; CommandProblem then
 * examines the finished command and expects absolute paths, because IsSameFile compares spellings
 * before it asks the file system. Both stop at the first problem and return its text, an empty
 * string meaning success. Nothing here creates or changes a file.
 */
#include "cli/merge/merge_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "com/text.h"
#include "engine/target_pst.h"
#include "platform/files.h"

namespace zorvane::cli {
namespace {

// Empty text counts as blank too, since the search finds no other character in it.
bool Blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// The file the new PST will be, unless a file is already there (then a number is added).
std::string PlannedTarget(const MergeCommand& command) {
  // The name goes through the engine's own naming functions, so the report path is compared with a
  // cleaned file name and not with the raw argument.
  const std::u16string name = engine::TargetPstFileName(com::PathToUtf16(command.pst_name));
  return (std::filesystem::path(command.target_folder) /
          com::Utf16ToPath(engine::CleanFileName(name)))
      .lexically_normal()
      .string();
}

// What makes a source unusable, checked before anything is created; empty when it is fine.
std::string SourceProblem(const std::string& source) {
  // stat follows links, so a link is judged by what it points to.
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) {
    // Kept at once, because building the message may itself change errno.
    const int error = errno;
    if (error == ENOENT) return "no such source file: " + Shown(source);
    return "cannot open the source " + Shown(source) + ": " + platform::SystemErrorText(error);
  }
  // A folder is a mail source (Maildir, a tree of mail files); the store library reads it.
  if (S_ISDIR(info.st_mode)) {
    // Listing a folder needs read permission, and reaching its entries needs search permission.
    if (::access(source.c_str(), R_OK | X_OK) != 0)
      return "cannot read the source " + Shown(source);
    return {};
  }
  // A pipe or a device could block the open, or never end.
  if (!S_ISREG(info.st_mode)) return "the source " + Shown(source) + " is not a regular file";
  if (::access(source.c_str(), R_OK) != 0) return "cannot read the source " + Shown(source);
  return {};
}

}  // namespace

std::string Absolute(const std::string& path) {
  std::error_code error;
  // The file need not exist, and ".." is resolved as text without following links: from
  // /data/mail, "../old.pst" becomes "/data/old.pst".
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

std::string Shown(const std::string& path) { return com::Utf16ToUtf8(com::PathToUtf16(path)); }

bool IsSameFile(const std::string& report, const std::string& other) {
  // The spelling comes first so that a file not yet created, such as the planned target, can still
  // match.
  if (std::filesystem::path(report).lexically_normal() ==
      std::filesystem::path(other).lexically_normal()) {
    return true;
  }
  return platform::SameFile(report, other);
}

bool EndsWithPst(const std::string& name) {
  // For a shorter name size() - 4 would wrap round and substr would throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // tolower is undefined for negative values, which a plain char holding a non-ASCII byte can
  // have.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".pst";
}

std::string SettleTarget(MergeCommand& command, const std::string& output, bool folder_given,
                         bool name_given, bool store_name_given) {
  if (!output.empty()) {
    if (folder_given || name_given) {
      return "-o names both the target folder and the file name: give either -o or "
             "--target-folder and --pst-name";
    }
    const std::filesystem::path file(Absolute(output));
    // With a trailing slash the file name part would be empty, so it is refused even when no such
    // folder exists.
    if (output.back() == '/' || platform::IsDirectory(file.string())) {
      return "-o names a folder, not the new PST file: " + Shown(output);
    }
    // -o names the new file exactly: it is never numbered, and what has its name is never
    // replaced (to add to a file, --into says so).
    if (platform::PathTaken(file.string())) {
      return Shown(output) + " exists: choose another name, or add to it with --into";
    }
    // For "-o out/Mail.pst" run in /data this gives the folder "/data/out" and the name
    // "Mail.pst", and below the store name "Mail".
    command.target_folder = file.parent_path().string();
    command.pst_name = file.filename().string();
    command.exact_name = true;
  } else if (!name_given) {
    return "name the new PST file with -o FILE or with --pst-name NAME";
  }
  // An exact name keeps its extension; only the store name loses it. A file called just ".pst"
  // leaves the store name empty, which CommandProblem refuses.
  if (command.exact_name) {
    if (!store_name_given) {
      command.store_name = command.pst_name;
      if (EndsWithPst(command.store_name)) command.store_name.resize(command.store_name.size() - 4);
    }
    return {};
  }
  // Stripped before the store name is copied from it, so "--pst-name Mail.PST" gives "Mail" for
  // both.
  if (EndsWithPst(command.pst_name)) command.pst_name.resize(command.pst_name.size() - 4);
  if (!folder_given && output.empty()) {
    std::error_code error;
    command.target_folder = std::filesystem::current_path(error).string();
    // On failure current_path returns an empty path, so the command must not be used with it.
    if (error) return "cannot tell the current folder: " + error.message();
  }
  if (!store_name_given) command.store_name = command.pst_name;
  return {};
}

std::string CommandProblem(const MergeCommand& command) {
  if (!command.into.empty()) {
    if (!platform::PathExists(command.into)) return "no PST file to add to: " + Shown(command.into);
    if (platform::IsDirectory(command.into)) return "--into names a folder: " + Shown(command.into);
    for (const std::string& source : command.sources) {
      // The run would otherwise read from the same file it is adding to.
      if (IsSameFile(command.into, source)) {
        return "the PST file to add to, " + Shown(command.into) + ", is also a source";
      }
    }
  }
  if (command.into.empty() && Blank(command.target_folder)) return "the target folder is empty";
  if (command.into.empty() && Blank(command.pst_name)) return "the PST file name is empty";
  if (command.into.empty() && Blank(command.store_name)) return "the store name is empty";
  // A folder that does not exist yet passes; only something else under that name is refused.
  if (command.into.empty() && platform::PathExists(command.target_folder) &&
      !platform::IsDirectory(command.target_folder)) {
    return "the target folder " + Shown(command.target_folder) + " is not a folder";
  }
  for (const std::string& source : command.sources) {
    if (std::string problem = SourceProblem(source); !problem.empty()) return problem;
  }
  if (!command.json_report.empty()) {
    const std::string& report = command.json_report;
    // The folder must already be there, since SaveMergeReport writes its temporary file beside the
    // report.
    const std::string folder = std::filesystem::path(report).parent_path().string();
    if (!platform::IsDirectory(folder)) return "no folder for the report " + Shown(report);
    for (const std::string& source : command.sources) {
      // SaveMergeReport renames its file over the report path, so whatever has that name would be
      // lost.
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
    for (const std::string* secrets : {&command.password_file, &command.protect_password_file}) {
      if (!secrets->empty() && IsSameFile(report, *secrets)) {
        return "the report " + Shown(report) + " would replace the password file";
      }
    }
    if (platform::IsDirectory(report)) return "the report " + Shown(report) + " is a folder";
  }
  return {};
}

}  // namespace zorvane::cli
