// zorvane-pst: the PST inspector. Reads a PST (never writes it) and shows its folder tree, its
// items, a full dump of its contents, facts about the file, or what is wrong with it; and writes
// new PSTs: a copy of others, or a generated one for tests, benchmarks and demonstrations.
//
// Exit statuses: 0 done (for check: clean), 1 the file could not be read or (check) has
// problems, 2 a usage error or (check) a file that cannot be opened at all.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "cli/inspect.h"
#include "cli/write_commands.h"

namespace {

constexpr int kExitUsage = 2;
constexpr const char* kProgram = "zorvane-pst";

// The edit distance of two short words, for "did you mean".
std::size_t Distance(const std::string& a, const std::string& b) {
  // One row of the edit table is enough: after round i, row[j] is the distance between the first i
  // letters of a and the first j of b. "tre" against "tree" ends at 1; swapped letters count as
  // two edits, so "dupm" against "dump" ends at 2.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous round's value for j - 1, which row[j - 1] no longer has once it is
    // overwritten. The substitution step needs that older value.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The subcommand `word` was most likely meant to be, or "" when none is close.
std::string Closest(const CLI::App& app, const std::string& word) {
  std::string best;
  std::size_t best_distance = 3;  // at most two edits away
  // The empty filter lists every defined subcommand; called without an argument, as in main, the
  // function lists just those found on the command line.
  for (const CLI::App* sub : app.get_subcommands({})) {
    const std::size_t d = Distance(word, sub->get_name());
    // The strict comparison keeps the earliest of equally close names.
    if (d < best_distance) {
      best_distance = d;
      best = sub->get_name();
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Zorvane PST inspector"};
  app.name(kProgram);
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + ZORVANE_VERSION_STRING);
  // At most one subcommand may be given, so the dispatch at the end can test them in any order.
  // None is allowed too and leads to the help text.
  app.require_subcommand(0, 1);
  app.get_formatter()->column_width(32);

  // These variables are shared by the reading subcommands, which works because just one of them
  // can be parsed in a run. The parser writes through references, so they must stay alive until
  // parsing is over.
  std::string file;
  bool json = false;
  std::string folder;

  auto* tree = app.add_subcommand("tree", "Show the folder tree with item counts");
  tree->add_option("FILE", file, "PST file")->required()->type_name("FILE");
  tree->add_flag("--json", json, "Machine-readable output");

  auto* ls = app.add_subcommand(
      "ls", "List the items of a folder and those below it: kind, date, sender, subject, size");
  ls->add_option("FILE", file, "PST file")->required()->type_name("FILE");
  // Optional, and filled after FILE because positionals are taken in the order they are added.
  // When it is left out, RunList receives an empty string.
  ls->add_option("FOLDER", folder,
                 "Folder path below the top of the personal folders, names separated by /")
      ->type_name("FOLDER");
  ls->add_flag("--json", json, "Machine-readable output");

  auto* dump = app.add_subcommand("dump", "Dump every folder, message, recipient and attachment");
  dump->add_option("FILE", file, "PST file")->required()->type_name("FILE");
  // Fills the same variable as the FOLDER argument of ls, but as a named option.
  dump->add_option("--folder", folder,
                   "Only this folder and below: its path below the top of the personal folders, "
                   "names separated by /")
      ->type_name("FOLDER");
  dump->add_flag("--json", json, "Machine-readable output");

  auto* info = app.add_subcommand("info", "Show format, encoding, size, store name and counts");
  info->add_option("FILE", file, "PST file")->required()->type_name("FILE");
  info->add_flag("--json", json, "Machine-readable output");

  auto* check = app.add_subcommand(
      "check",
      "Validate the file against the PST format; one line per problem. Exit 0 if clean, 1 if "
      "problems were found, 2 if the file cannot be opened");
  check->add_option("FILE", file, "PST file")->required()->type_name("FILE");
  bool strict = false;
  check->add_flag("--strict", strict,
                  "Hold the file to Outlook's own layout too, and make what Outlook itself "
                  "sometimes leaves (a free-space total unlike the maps) a problem: for files "
                  "this program writes");
  check->add_flag("--json", json, "Machine-readable output: counts and each finding");

  std::vector<std::string> sources;
  std::string out_path;
  // Shared by copy and generate, and inverted when passed on, since both take a flag that turns
  // progress on.
  bool quiet = false;
  auto* copy = app.add_subcommand(
      "copy", "Copy every message of PST files into a new PST, under the same folder paths");
  // OUT has to be added before SOURCES, which takes a list of files. In "copy new.pst a.pst b.pst"
  // the first path is the output and the other two are the sources.
  copy->add_option("OUT", out_path, "New PST file (never replaces an existing file)")
      ->required()
      ->type_name("FILE");
  copy->add_option("SOURCES", sources, "PST files to copy from")->required()->type_name("FILE");
  copy->add_flag("--quiet", quiet, "No progress lines");

  // The options write straight into this struct, so any that are left out keep its defaults, such
  // as seed 1.
  zorvane::cli::GenerateOptions generate_options;
  auto* generate = app.add_subcommand(
      "generate", "Write a realistic PST: nested folders, mail, contacts, appointments, tasks");
  generate->add_option("OUT", generate_options.out_path, "New PST file")
      ->required()
      ->type_name("FILE");
  // Being required, this always replaces the struct's default of 100 messages.
  generate->add_option("--messages", generate_options.messages, "Mail messages")
      ->required()
      ->type_name("N");
  // A count outside 1 to 100000 fails during parsing, so RunGenerate is never called with it from
  // here.
  generate->add_option("--folders", generate_options.folders, "Mail folders (nested)")
      ->check(CLI::Range(1u, 100000u))
      ->type_name("N");
  generate
      ->add_option("--attachments-mb", generate_options.attachments_mb,
                   "Megabytes of attachments in all, of varied sizes")
      ->type_name("MB");
  generate->add_option("--contacts", generate_options.contacts, "Contacts")->type_name("N");
  generate->add_option("--appointments", generate_options.appointments, "Appointments")
      ->type_name("N");
  generate->add_option("--seed", generate_options.seed, "Same seed, same file")->type_name("N");
  generate->add_option("--store-name", generate_options.store_name, "The store's display name")
      ->type_name("NAME");
  generate->add_flag("--quiet", quiet, "No progress lines");

  try {
    // Help and version requests also arrive as exceptions, told apart from real errors by an exit
    // code of 0.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::cerr << kProgram << ": " << error.what() << "\n";
    // A mistyped subcommand reaches the parser as an unexpected argument.
    if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
      const std::string meant = Closest(app, argv[1]);
      if (!meant.empty()) std::cerr << kProgram << ": did you mean '" << meant << "'?\n";
    }
    std::cerr << "Run '" << kProgram << " --help' for the commands.\n";
    // The library has a separate exit code for each kind of parse error; all of them become 2
    // here, to match the documented statuses.
    return kExitUsage;
  }

  // Each Run function's return value becomes the exit status unchanged, so the meaning of 1 and 2
  // for a given command is decided there.
  if (copy->parsed()) {
    return zorvane::cli::RunCopy(sources, out_path, !quiet, std::cout, std::cerr);
  }
  if (generate->parsed()) {
    return zorvane::cli::RunGenerate(generate_options, !quiet, std::cout, std::cerr);
  }
  if (check->parsed()) return zorvane::cli::RunCheck(file, strict, json, std::cout, std::cerr);
  if (tree->parsed()) return zorvane::cli::RunTree(file, json, std::cout, std::cerr);
  if (ls->parsed()) return zorvane::cli::RunList(file, folder, json, std::cout, std::cerr);
  if (dump->parsed()) return zorvane::cli::RunDump(file, folder, json, std::cout, std::cerr);
  if (info->parsed()) return zorvane::cli::RunInfo(file, json, std::cout, std::cerr);
  // Reached when no subcommand was given, which counts as success and not as a usage error.
  std::cout << app.help();
  return 0;
}
