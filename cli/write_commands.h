// The zorvane-pst commands that write a new PST: copy (every message of some PSTs into a new
// one, under the same folder paths) and generate (a realistic PST of a chosen size). They write
// to the given streams so tests can run them in-process, and return the exit status: 0 on
// success, 1 when nothing usable was written or some items could not be copied (each named on
// `err`), 2 for bad arguments. Progress goes to `err` when `progress` is set. Any thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zorvane::cli {

int RunCopy(const std::vector<std::string>& sources, const std::string& out_path, bool progress,
            std::ostream& out, std::ostream& err);

struct GenerateOptions {
  std::string out_path;
  std::uint64_t messages = 100;
  std::uint32_t folders = 4;
  std::uint64_t attachments_mb = 0;  // in all, spread over the messages
  std::uint32_t contacts = 0;
  std::uint32_t appointments = 0;
  std::uint64_t seed = 1;
  std::string store_name = "Generated";
};

int RunGenerate(const GenerateOptions& options, bool progress, std::ostream& out,
                std::ostream& err);

}  // namespace zorvane::cli
