#include "engine/target_pst.h"

#include <cerrno>

#include "com/text.h"
#include "engine/merge_job.h"
#include "platform/files.h"

namespace zorvane::engine {
namespace {

constexpr std::size_t kPathLimit = 240;
constexpr char16_t kSeparator = u'/';

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Cuts to at most `length` units without leaving half a surrogate pair at the end.
void CutTo(std::u16string& text, std::size_t length) {
  if (text.size() <= length) return;
  text.resize(length);
  if (!text.empty() && IsHighSurrogate(text.back())) text.pop_back();
}

std::u16string StripTrailing(std::u16string_view text, char16_t c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::u16string(text);
}

std::u16string StripBoth(std::u16string_view text, char16_t c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return StripTrailing(text, c);
}

std::u16string JoinName(std::u16string_view folder, std::u16string_view base,
                        std::u16string_view extension) {
  std::u16string path(folder);
  path += kSeparator;
  path += base;
  if (!extension.empty()) {
    path += u'.';
    path += extension;
  }
  return path;
}

// Anything with the name, a link that leads nowhere included: a new file never takes such a name
// (nor writes through the link).
// Only a name something is seen to have counts: a name that cannot be looked at (a folder that
// cannot be searched) is tried, and its creation says what is wrong.
bool Exists(platform::FileSystem* fs, const std::u16string& path) {
  const std::string name = com::Utf16ToPath(path);
  return !name.empty() && platform::FileSystemOr(fs).Look(name, platform::FollowLinks::kNo).ok();
}

// How often a run takes the next number when other programs keep taking the names it picked.
constexpr int kNameAttempts = 100;

}  // namespace

std::u16string CleanFileName(std::u16string_view text) {
  std::u16string cleaned;
  cleaned.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'\n':
      case u'\t':
      case u'\r':
      case u'*':
      case u'/':
      case u'?':
      case u'<':
      case u'>':
      case u'"':
      case u'|':
      case u':':
      case u'\\':
        continue;
      default:
        cleaned += c;
    }
  }
  cleaned = com::TrimLeft(com::TrimRight(cleaned));
  std::erase_if(cleaned, [](char16_t c) { return c < 32; });
  return cleaned;
}

std::u16string GetProgramFolder() { return com::PathToUtf16(platform::ProgramFolder()); }

bool FileExists(std::u16string_view folder, std::u16string_view base, std::u16string_view extension,
                platform::FileSystem* fs) {
  const std::u16string trimmed_folder = com::Trim(folder);
  const std::u16string trimmed_base = com::Trim(base);
  const std::u16string trimmed_extension = com::Trim(extension);
  if (trimmed_base.empty() || trimmed_folder.empty()) return false;
  return Exists(
      fs, JoinName(StripTrailing(trimmed_folder, kSeparator), trimmed_base, trimmed_extension));
}

std::u16string MakeSubfolderPath(std::u16string_view folder, std::u16string_view name,
                                 platform::FileSystem* fs) {
  std::u16string result = StripTrailing(folder, kSeparator);
  result += kSeparator;
  result += CleanFileName(name);
  if (result.size() > kPathLimit) {
    CutTo(result, kPathLimit);
    result = StripTrailing(result, kSeparator);
  }
  // A folder that cannot be made is not an error here: creating the store in it will fail and
  // say so.
  if (!Exists(fs, result)) {
    (void)platform::FileSystemOr(fs).CreateDirectory(com::Utf16ToPath(result));
  }
  return result;
}

std::u16string EnsureFolderPath(std::u16string_view path, platform::FileSystem* fs) {
  const std::u16string stripped = StripTrailing(path, kSeparator);
  const std::size_t last = stripped.rfind(kSeparator);
  if (last == std::u16string::npos || last == 0) return MakeSubfolderPath(stripped, u"", fs);
  return MakeSubfolderPath(std::u16string_view(stripped).substr(0, last),
                           std::u16string_view(stripped).substr(last + 1), fs);
}

std::u16string MakeUniqueFilePath(std::u16string_view folder, std::u16string base,
                                  std::u16string extension, platform::FileSystem* fs) {
  base = CleanFileName(base);
  extension = CleanFileName(extension);
  if (base.empty()) base = u"Unknown";
  extension = StripBoth(extension, u'.');

  const std::u16string target_folder = !folder.empty() && folder.front() == kSeparator
                                           ? EnsureFolderPath(folder, fs)
                                           : MakeSubfolderPath(GetProgramFolder(), folder, fs);

  if (JoinName(target_folder, base, extension).size() > kPathLimit) {
    const std::ptrdiff_t keep = static_cast<std::ptrdiff_t>(kPathLimit - 1) -
                                static_cast<std::ptrdiff_t>(extension.size()) -
                                static_cast<std::ptrdiff_t>(target_folder.size());
    if (keep > 0) CutTo(base, static_cast<std::size_t>(keep));
  }

  std::u16string candidate = base;
  for (std::int64_t number = 1; FileExists(target_folder, candidate, extension, fs); ++number) {
    candidate = base + com::Utf8ToUtf16(std::to_string(number));
  }
  return JoinName(target_folder, candidate, extension);
}

std::u16string MakeTargetPstPath(std::u16string_view folder, std::u16string_view name,
                                 platform::FileSystem* fs) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) {
    return MakeUniqueFilePath(folder, std::u16string(name), u"", fs);
  }
  return MakeUniqueFilePath(folder, std::u16string(name.substr(0, dot)),
                            std::u16string(name.substr(dot + 1)), fs);
}

std::u16string TargetPstFileName(std::u16string_view pst_name) {
  std::u16string name(pst_name);
  const std::size_t slash = name.rfind(kSeparator);
  if (slash != std::u16string::npos && slash != 0) name = StripBoth(name.substr(slash + 1), u' ');

  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos || dot == 0 ||
      com::Trim(com::ToLowerAscii(std::u16string_view(name).substr(dot + 1))) != u"pst") {
    name += u".pst";
  }
  return name;
}

std::uint32_t NewTargetMode(const MergeJob& job) {
  std::vector<std::string> sources;
  sources.reserve(job.SourceList.size());
  for (const std::u16string& source : job.SourceList) sources.push_back(com::Utf16ToPath(source));
  return platform::NewFileModeFor(sources, &job.Files());
}

bool OpenNewTargetFile(MergeJob& job, bool exact_name, std::u16string& error) {
  const MergeOptions& options = *job.Options;
  platform::FileSystem* fs = &job.Files();
  const std::uint32_t mode = job.Report().TargetMode;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (exact_name) {
      // The name as given, never numbered nor given an extension: a name that is taken is
      // refused, whatever has it (a file, a folder, a link leading nowhere).
      job.TargetPstPath = StripTrailing(EnsureFolderPath(options.TargetFolder, fs), kSeparator) +
                          kSeparator + options.PstName;
      if (Exists(fs, job.TargetPstPath)) {
        error = job.TargetPstPath + u" exists: choose another name, or add to it with --into.";
        return false;
      }
    } else {
      job.TargetPstPath =
          MakeTargetPstPath(options.TargetFolder, TargetPstFileName(options.PstName), fs);
    }
    job.TargetIdentity.reset();
    error.clear();
    if (job.TargetStore.OpenStore(job.TargetPstPath, options.StoreName, options.Password, error, 0,
                                  static_cast<std::int32_t>(mode))) {
      // The file the run made, known by its identity from now on: whatever has its name later
      // is removed only while it is this file.
      job.TargetIdentity = fs->IdentityOf(com::Utf16ToPath(job.TargetPstPath));
      return true;
    }
    // A creation that failed because the name was taken removes only its own hidden file: what
    // has the name was put there by someone else while this run wrote its first commit. Any
    // other failure is the run's to report.
    const std::u16string taken = com::Utf8ToUtf16(platform::SystemErrorText(EEXIST));
    if (!Exists(fs, job.TargetPstPath) || error.find(taken) == std::u16string::npos) return false;
    if (exact_name) {
      error = job.TargetPstPath +
              u" exists: another program or run created it while this run was creating it. "
              u"Nothing was written to it; choose another name.";
      return false;
    }
  }
  return false;
}

void CreateTargetPst(MergeJob& job) {
  if (job.Options == nullptr) return;
  job.TargetStore.CloseStore();
  job.MutableReport().TargetMode = NewTargetMode(job);
  std::u16string error;
  const bool created = OpenNewTargetFile(job, job.Options->ExactTargetName, error);
  job.MutableReport().TargetCreated = created;
  job.MutableReport().TargetError = created ? std::u16string() : error;
}

}  // namespace zorvane::engine

namespace zorvane::engine {

void OpenIntoTargetPst(MergeJob& job) {
  if (job.Options == nullptr) return;
  const MergeOptions& options = *job.Options;
  job.TargetPstPath = options.IntoPath;
  job.TargetStore.CloseStore();
  MergeReport& report = job.MutableReport();
  const std::string target = com::Utf16ToPath(options.IntoPath);
  for (const std::u16string& source : job.SourceList) {
    if (job.Files().SameFile(target, com::Utf16ToPath(source))) {
      report.TargetError =
          u"The PST file to add to is also a source: " + source + u". Nothing was written to it.";
      return;
    }
  }
  const Status opened =
      job.TargetStore.OpenStoreForAppend(options.IntoPath, options.Password, job.OwnerWindow);
  if (!opened.ok()) {
    std::u16string text = com::Utf8ToUtf16(opened.message());
    report.TargetError = text.empty() ? u"The PST file cannot be added to." : text;
    return;
  }
  // Join folders take names no folder of the file has yet.
  auto names = job.TargetStore.TopFolderNames();
  if (!names.ok()) {
    report.TargetError = com::Utf8ToUtf16(names.message());
    job.TargetStore.CloseStore();
    return;
  }
  job.UsedJoinNames = std::move(*names);
  report.TargetAppended = true;
  // The file keeps its own mode and owner; what is written about it (the report) gets its mode.
  report.TargetMode = platform::PermissionBitsOf(target, &job.Files()).value_or(0600) & 0666;
}

}  // namespace zorvane::engine
