// The command-line merger's paths: each argument that names a file made absolute, the target
// settled from -o or --target-folder and --pst-name, and the checks that refuse a command before
// anything is created (a missing or unreadable source, a report that would land on a PST file or
// a password file, a target that is a folder).
//
// Threads: none of its own; the command calls it on the program's main thread.
#pragma once

#include <string>

#include "cli/merge/merge_command.h"

namespace zorvane::cli {

inline constexpr const char* kMergeProgram = "zorvane-merge";

// `path` made absolute and normalised; as given when that fails.
std::string Absolute(const std::string& path);
// A path as people read it: the bytes of a name that is not UTF-8 show as U+FFFD.
std::string Shown(const std::string& path);
// Whether `report` would land on the file at `other`: the same normalised path, or, when both
// exist, the same file (a link, another spelling).
bool IsSameFile(const std::string& report, const std::string& other);
// Whether a file name ends in ".pst", in any letter case.
bool EndsWithPst(const std::string& name);

// Fills the target folder, file name and store name from -o and the defaults; an error text
// when they conflict or are missing.
std::string SettleTarget(MergeCommand& command, const std::string& output, bool folder_given,
                         bool name_given, bool store_name_given);
// What makes a parsed command unusable before anything is created; empty when it is fine.
std::string CommandProblem(const MergeCommand& command);

}  // namespace zorvane::cli
