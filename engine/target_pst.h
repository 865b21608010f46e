// Target PST creation: from the user's folder and file name to a new, never-overwriting path,
// and the new store created there.
//
// The path rules are forgiving: characters a file name cannot hold are dropped, an empty name
// becomes "Unknown", ".pst" is added when missing, a relative folder becomes one directory under
// the program's folder, an existing file is never reused (a number is appended to the base name
// instead; a link counts as a file even when it leads nowhere, and is never written through) and
// over-long paths are shortened to about 240 UTF-16 units. Paths are POSIX: "/"
// separates levels and a folder is absolute when it starts with "/". The path functions touch
// only the file system they are given (null: the real one) and may be called from any thread;
// CreateTargetPst runs on the worker, on the job's file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace zorvane::engine {

class MergeJob;

// Sets TargetPstPath and creates the new store in TargetStore under the options' store name;
// records in the job's report whether that worked and the library's error text, and the new
// file's permission bits (TargetMode: see NewTargetMode).
void CreateTargetPst(MergeJob& job);
// Creates the next new file of the run in TargetStore, under the next free name the options
// stand for, with the permission bits the report holds (TargetMode); sets TargetPstPath and
// TargetIdentity. When another program takes the name while the file is being created, the next
// free number is taken instead, or with `exact_name` the creation fails saying the name exists.
// False, with the reason in `error`, when no file could be created.
bool OpenNewTargetFile(MergeJob& job, bool exact_name, std::u16string& error);
// The permission bits of the run's new files: no more open than the most restrictive source
// (the read and write bits all sources allow), less the umask.
std::uint32_t NewTargetMode(const MergeJob& job);

// Opens the options' IntoPath to add to: TargetPstPath is that path, and the report records
// whether it opened (TargetAppended) or why not. A path that is also a source (the same file,
// however named) is refused before the store is opened, as the store library refuses an ANSI
// file, a file with errors, one another process holds and a protected one without its password.
void OpenIntoTargetPst(MergeJob& job);

// The file name the options' PstName stands for: the part after the last "/" (when that is not
// the first character), with ".pst" appended unless it already ends in ".pst" in any case.
std::u16string TargetPstFileName(std::u16string_view pst_name);

std::u16string MakeTargetPstPath(std::u16string_view folder, std::u16string_view name,
                                 platform::FileSystem* fs = nullptr);
std::u16string MakeUniqueFilePath(std::u16string_view folder, std::u16string base,
                                  std::u16string extension, platform::FileSystem* fs = nullptr);
// Drops control characters and * / ? < > " | : \, and trims white space.
std::u16string CleanFileName(std::u16string_view text);
// For an absolute folder: creates its last level when missing (the levels above must exist).
std::u16string EnsureFolderPath(std::u16string_view path, platform::FileSystem* fs = nullptr);
// folder + "/" + cleaned name, created when nothing is there yet.
std::u16string MakeSubfolderPath(std::u16string_view folder, std::u16string_view name,
                                 platform::FileSystem* fs = nullptr);
std::u16string GetProgramFolder();
// Whether anything (file or directory, a link leading nowhere included) has the name
// folder/base[.extension].
bool FileExists(std::u16string_view folder, std::u16string_view base, std::u16string_view extension,
                platform::FileSystem* fs = nullptr);

}  // namespace zorvane::engine
