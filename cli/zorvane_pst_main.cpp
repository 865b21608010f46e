// zorvane-pst: the PST inspector. Reads a PST (never writes it) and shows its folder tree, a
// full dump of its contents, facts about the file, or what is wrong with it; and writes new
// PSTs: a copy of others, or a generated one for tests, benchmarks and demonstrations.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/inspect.h"
#include "cli/write_commands.h"
#include "pst/messaging/pst_check.h"

int main(int argc, char** argv) {
  CLI::App app{"Zorvane PST inspector"};
  app.set_version_flag("--version", std::string("zorvane-pst ") + ZORVANE_VERSION_STRING);
  app.require_subcommand(0, 1);

  std::string file;
  bool json = false;
  std::string folder;

  auto* tree = app.add_subcommand("tree", "Show the folder tree with item counts");
  tree->add_option("FILE", file, "PST file")->required();
  tree->add_flag("--json", json, "Machine-readable output");

  auto* dump = app.add_subcommand("dump", "Dump every folder, message, recipient and attachment");
  dump->add_option("FILE", file, "PST file")->required();
  dump->add_option("--folder", folder, "Only this folder and below (names separated by /)");
  dump->add_flag("--json", json, "Machine-readable output");

  auto* info = app.add_subcommand("info", "Show format, encoding, size, store name and counts");
  info->add_option("FILE", file, "PST file")->required();

  auto* check = app.add_subcommand(
      "check", "Validate the file against the PST format; one line per problem, exit 0 if clean");
  check->add_option("FILE", file, "PST file")->required();
  bool strict = false;
  check->add_flag("--strict", strict,
                  "Hold the file to Outlook's own layout too, and make what Outlook itself "
                  "sometimes leaves (a free-space total unlike the maps) a problem: for files "
                  "this program writes");

  std::vector<std::string> sources;
  std::string out_path;
  bool quiet = false;
  auto* copy = app.add_subcommand(
      "copy", "Copy every message of PST files into a new PST, under the same folder paths");
  copy->add_option("OUT", out_path, "New PST file (never replaces an existing file)")->required();
  copy->add_option("SOURCES", sources, "PST files to copy from")->required();
  copy->add_flag("--quiet", quiet, "No progress lines");

  zorvane::cli::GenerateOptions generate_options;
  auto* generate = app.add_subcommand(
      "generate", "Write a realistic PST: nested folders, mail, contacts, appointments, tasks");
  generate->add_option("OUT", generate_options.out_path, "New PST file")->required();
  generate->add_option("--messages", generate_options.messages, "Mail messages")->required();
  generate->add_option("--folders", generate_options.folders, "Mail folders (nested)")
      ->check(CLI::Range(1u, 100000u));
  generate->add_option("--attachments-mb", generate_options.attachments_mb,
                       "Megabytes of attachments in all, of varied sizes");
  generate->add_option("--contacts", generate_options.contacts, "Contacts");
  generate->add_option("--appointments", generate_options.appointments, "Appointments");
  generate->add_option("--seed", generate_options.seed, "Same seed, same file");
  generate->add_option("--store-name", generate_options.store_name, "The store's display name");
  generate->add_flag("--quiet", quiet, "No progress lines");

  CLI11_PARSE(app, argc, argv);

  if (copy->parsed()) {
    return zorvane::cli::RunCopy(sources, out_path, !quiet, std::cout, std::cerr);
  }
  if (generate->parsed()) {
    return zorvane::cli::RunGenerate(generate_options, !quiet, std::cout, std::cerr);
  }

  if (check->parsed()) {
    const zorvane::pst::CheckReport report = zorvane::pst::CheckPstReport(file, {.strict = strict});
    for (const std::string& line : report.problems) std::cout << line << '\n';
    for (const std::string& line : report.notes) std::cout << "note: " << line << '\n';
    if (report.problems.empty()) std::cout << file << ": no problems found\n";
    return report.problems.empty() ? 0 : 1;
  }

  if (tree->parsed()) return zorvane::cli::RunTree(file, json, std::cout, std::cerr);
  if (dump->parsed()) return zorvane::cli::RunDump(file, folder, json, std::cout, std::cerr);
  if (info->parsed()) return zorvane::cli::RunInfo(file, std::cout, std::cerr);
  std::cout << app.help();
  return 0;
}
