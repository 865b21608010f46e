// Listings of a store as folder path -> fingerprints of its messages, compared across readers
// (ours, pypff, pst-extractor) by the end-to-end and oracle tests, with the text helpers both
// use to read the readers' output.
#pragma once

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zorvane::testing {

using FolderContents = std::map<std::string, std::vector<std::string>>;

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) out.push_back(part);
  return out;
}

// A-Z folded; folder names are compared this way, as the merge does.
inline std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A contacts folder as the merge tells one: "CONTACT" in its class without the IPM./IPF. parts.
inline bool IsContactsClass(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const std::string part : {"IPM.", "IPF."}) {
    for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  }
  return text.find("CONTACT") != std::string::npos;
}

// Empty when both listings hold the same fingerprints in each folder, in any order. Otherwise,
// for each folder that differs, the two counts and the first fingerprint only `expected` has and
// the first only `actual` has, each cut to `excerpt` characters.
inline std::string Differences(FolderContents expected, FolderContents actual,
                               std::size_t excerpt = 1500) {
  std::string out;
  std::set<std::string> folders;
  for (auto* contents : {&expected, &actual}) {
    for (auto& [folder, list] : *contents) {
      std::sort(list.begin(), list.end());
      folders.insert(folder);
    }
  }
  for (const std::string& folder : folders) {
    const auto& want = expected[folder];
    const auto& got = actual[folder];
    if (want == got) continue;
    out += "folder '" + folder + "': " + std::to_string(want.size()) + " messages expected, " +
           std::to_string(got.size()) + " found\n";
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    if (!missing.empty()) out += "  expected: " + missing.front().substr(0, excerpt) + "\n";
    if (!extra.empty()) out += "  found:    " + extra.front().substr(0, excerpt) + "\n";
  }
  return out;
}

}  // namespace zorvane::testing
