// zorvane-pst: the PST inspector. Reads a PST (never writes it) and shows its folder tree, a
// full dump of its contents, facts about the file, or what is wrong with it.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/inspect.h"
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

  CLI11_PARSE(app, argc, argv);

  if (check->parsed()) {
    const std::vector<std::string> problems = zorvane::pst::CheckPst(file);
    for (const std::string& line : problems) std::cout << line << '\n';
    if (problems.empty()) std::cout << file << ": no problems found\n";
    return problems.empty() ? 0 : 1;
  }

  if (tree->parsed()) return zorvane::cli::RunTree(file, json, std::cout, std::cerr);
  if (dump->parsed()) return zorvane::cli::RunDump(file, folder, json, std::cout, std::cerr);
  if (info->parsed()) return zorvane::cli::RunInfo(file, std::cout, std::cerr);
  std::cout << app.help();
  return 0;
}
