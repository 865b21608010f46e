// zorvane-pst: the PST inspector.
#include <CLI/CLI.hpp>
#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"Zorvane PST inspector"};
  app.set_version_flag("--version", std::string("zorvane-pst ") + ZORVANE_VERSION_STRING);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
