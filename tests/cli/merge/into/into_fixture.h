// Helpers of the --into tests: generated stores, running zorvane-merge, and what pypff lists of
// a file, compared as multisets of lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "pst/messaging/pst_check.h"
#include "tests/support/files.h"
#include "tests/support/generate.h"
#include "tests/support/process.h"
#include "tests/support/readers.h"

namespace zorvane::testing {

inline const std::string kMerge = ZORVANE_BINARY_DIR "/cli/merge/zorvane-merge";
inline const std::string kPypffListing =
    ZORVANE_SOURCE_DIR "/tests/pst/messaging/reader/oracle/pypff_listing.py";

// `work` is a folder of the test's own, where the reader's output is caught.
inline std::vector<std::string> PypffLines(const std::string& file, const std::string& work,
                                           char kind) {
  std::string out, err;
  EXPECT_EQ(RunProgram(kPython, {kPypffListing, file}, work, &out, &err), 0) << err;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line[0] == kind) lines.push_back(line.substr(2));
  }
  return lines;
}

// "path<TAB>subject<TAB>attachment sizes" for every message.
inline std::vector<std::string> PypffMessages(const std::string& file, const std::string& work) {
  return PypffLines(file, work, 'M');
}

// Every folder's path.
inline std::vector<std::string> PypffFolders(const std::string& file, const std::string& work) {
  std::vector<std::string> folders = PypffLines(file, work, 'F');
  for (std::string& f : folders) f = f.substr(0, f.find('\t'));
  return folders;
}

// Whether `all` holds every line of `part`, as many times as `part` does.
inline bool ContainsAll(std::vector<std::string> all, std::vector<std::string> part) {
  std::sort(all.begin(), all.end());
  std::sort(part.begin(), part.end());
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

// The lines without their first field (the folder path), sorted: what an item is, wherever it
// was filed.
inline std::vector<std::string> Fields(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    const std::size_t tab = line.find('\t');
    line = tab == std::string::npos ? "" : line.substr(tab + 1);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The strict check's problems without the file's name, to compare two copies of one file.
inline std::vector<std::string> StrictProblems(const std::string& file) {
  std::vector<std::string> problems = pst::CheckPst(file, {.strict = true});
  for (std::string& p : problems) {
    if (p.rfind(file + ": ", 0) == 0) p.erase(0, file.size() + 2);
  }
  return problems;
}

// A number of the report's totals, e.g. Total(report, "items_copied"); -1 when absent.
inline long Total(const std::string& report, const std::string& field) {
  const std::size_t totals = report.find("\"totals\"");
  const std::string key = "\"" + field + "\":";
  const std::size_t at = report.find(key, totals == std::string::npos ? 0 : totals);
  if (at == std::string::npos) return -1;
  return std::stol(report.substr(at + key.size()));
}

}  // namespace zorvane::testing
