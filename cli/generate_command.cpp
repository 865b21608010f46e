#include "cli/write_commands.h"
namespace zorvane::cli {
int RunGenerate(const GenerateOptions&, bool, std::ostream&, std::ostream& err) {
  err << "not yet\n";
  return 1;
}
}  // namespace zorvane::cli
