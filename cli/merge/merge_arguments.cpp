// The command-line merger's arguments: the option definitions, the parsers of dates, sizes and
// kinds, and --help wrapped to the terminal. The paths they name are checked in merge_paths.
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <tuple>

#include "cli/merge/merge_command.h"
#include "cli/merge/merge_paths.h"
#include "platform/files.h"

namespace zorvane::cli {
namespace {

constexpr const char* kProgram = kMergeProgram;

// The keys are lower case, so a name must be lowered before it is looked up, as ParseKinds does.
const std::map<std::string, std::uint32_t>& KindNames() {
  static const std::map<std::string, std::uint32_t> names = {
      {"mail", engine::ItemKindMail},         {"contacts", engine::ItemKindContacts},
      {"calendar", engine::ItemKindCalendar}, {"tasks", engine::ItemKindTasks},
      {"notes", engine::ItemKindNotes},       {"journal", engine::ItemKindJournal}};
  return names;
}

// "mail,contacts" as kind bits; an error text when a name is not a kind.
std::string ParseKinds(const std::string& text, std::uint32_t& kinds) {
  // Reset first, then one bit is added per name: "Mail, notes" ends as ItemKindMail |
  // ItemKindNotes. On an error the bits of the names before the bad one are already set, so the
  // caller must look at the returned text before it uses kinds.
  kinds = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For the last name comma is npos, and npos as the length takes the rest of the text.
    std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // A name of blanks alone is emptied here. find_last_not_of then gives npos, and npos + 1 wraps
    // to 0, which erases nothing more. The empty name is not in the map, so "mail,,notes" and
    // "mail," are refused.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a byte of a non-ASCII name can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto kind = KindNames().find(name);
    if (kind == KindNames().end()) {
      return "--only: \"" + name +
             "\" is not a kind of item; use mail, contacts, calendar, tasks, notes or journal";
    }
    // The bits are combined with OR, so a kind named twice does no harm.
    kinds |= kind->second;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

// The width --help is wrapped to: the terminal's, else 80 columns.
std::size_t HelpWidth() {
  // A terminal narrower than 40 columns also gets 80: broken to so few columns, the descriptions
  // would be hard to read. Only standard output is asked, so help sent through a pipe is wrapped
  // at 80.
  struct winsize size {};
  if (::isatty(STDOUT_FILENO) != 0 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col >= 40) {
    return size.ws_col;
  }
  return 80;
}

// Each line of `help` longer than `width` broken at spaces; the lines it gives are indented to
// where the line's text began (the description column of an option's line).
std::string WrapHelp(const std::string& help, std::size_t width) {
  // getline takes the newline off each line and the end of the loop puts one back, so blank lines
  // and short lines come out as they went in.
  std::string wrapped;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) indent = 0;
    // An option's line: its description starts after the first gap of two or more spaces.
    if (const std::size_t gap = line.find("  ", indent); gap != std::string::npos) {
      const std::size_t text = line.find_first_not_of(' ', gap);
      // A description that starts in the right half would leave too little room for its text, so
      // the line's own indent is kept instead. With width 80, a description at column 30 is
      // continued at column 30, while one at column 45 is continued under the option's name.
      if (text != std::string::npos && text < width / 2) indent = text;
    }
    while (line.size() > width) {
      // Never at a space before an option's name: a line of its own starting with "-" would
      // read as another option.
      const auto breakable = [&](std::size_t at) {
        return at != std::string::npos && at + 1 < line.size() && line[at + 1] != '-';
      };
      // The search starts at index width itself: a space there still leaves a piece of exactly
      // width characters.
      std::size_t cut = line.rfind(' ', width);
      while (cut != std::string::npos && cut > indent && !breakable(cut)) {
        cut = cut == 0 ? std::string::npos : line.rfind(' ', cut - 1);
      }
      // No usable space lies between the indent and the width, as with one very long word. The
      // line is then cut at the first usable space after the width, so it runs over rather than
      // splitting the word. A cut at or before the indent is not taken: on a continued line it
      // would put out blanks and build the same line again without end.
      if (cut == std::string::npos || cut <= indent) {
        cut = line.find(' ', width);
        while (cut != std::string::npos && !breakable(cut)) cut = line.find(' ', cut + 1);
      }
      // With no usable space anywhere, the rest is put out as one long line.
      if (cut == std::string::npos) break;
      wrapped += line.substr(0, cut) + "\n";
      const std::size_t rest = line.find_first_not_of(' ', cut);
      if (rest == std::string::npos) {
        line.clear();
        break;
      }
      // The loop ends because each round shortens the line: the text taken up again starts after
      // the cut, and the cut lies after the indent. The spaces at the cut are dropped.
      line = std::string(indent, ' ') + line.substr(rest);
    }
    wrapped += line + "\n";
  }
  return wrapped;
}

// The first option given an empty value, as `--opt=` or `--opt ""`, with the name it was given
// by; empty when there is none. A value-taking option whose `=` has nothing after it would
// otherwise take the next argument, a source, as its value.
std::string EmptyValueOption(const CLI::App& app, int argc, const char* const* argv) {
  // Tells whether a name, given with its dashes, belongs to an option that takes a value. Flags
  // have a type size of 0 and positional arguments have no dashed name, so both are passed over.
  const auto takes_value = [&app](const std::string& name) {
    for (const CLI::Option* option : app.get_options()) {
      if (!option->nonpositional() || option->get_type_size() == 0) continue;
      if (option->check_name(name)) return true;
    }
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--" everything is a source, even when it starts with a dash.
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    const std::size_t equals = arg.find('=');
    // The "--opt=value" form holds its value in the same argument, so the next one is not skipped.
    // "--max-size=" ends at its equals sign and is returned as "--max-size"; "--max-size=5G" is
    // passed over.
    if (equals != std::string::npos) {
      const std::string name = arg.substr(0, equals);
      if (takes_value(name) && equals + 1 == arg.size()) return name;
      continue;
    }
    // A value joined to a short option, as in "-oall.pst", does not match a name as a whole, so
    // the argument after it is still examined in its own right.
    if (!takes_value(arg)) continue;
    if (i + 1 < argc && argv[i + 1][0] == '\0') return arg;
    ++i;  // the option's value, whatever it looks like
  }
  return {};
}

}  // namespace

// Reads the text at fixed positions and returns it in one normal form, or an empty string when it
// is not a valid date. "2024-02-29" gives "2024-02-29T00:00:00Z"; "2023-02-29" gives an empty
// string, since February has 28 days that year.
std::string ParseDateBound(const std::string& text) {
  // The two forms, digit by digit: "YYYY-MM-DD" and "YYYY-MM-DDTHH:MM" with optional ":SS".
  const auto digits = [&](std::size_t at, std::size_t count, int& value) {
    // The length is checked here, so a call may ask for positions beyond the end of the text and
    // simply gets false.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order of the tests matters: the length is known to be at least 10 before text[4] and
  // text[7] are read.
  if (!digits(0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(5, 2, month) ||
      text[7] != '-' || !digits(8, 2, day)) {
    return {};
  }
  std::size_t end = 10;
  if (text.size() > 10) {
    // Again the length comes before text[13]. A text of 11 to 15 characters, such as
    // "2024-01-01T10", is refused here.
    if ((text[10] != 'T' && text[10] != 't') || !digits(11, 2, hour) || text.size() < 16 ||
        text[13] != ':' || !digits(14, 2, minute)) {
      return {};
    }
    end = 16;
    if (text.size() > 16 && text[16] == ':') {
      if (!digits(17, 2, second)) return {};
      end = 19;
    }
    // One closing Z is accepted after a time and changes nothing, as the bounds are UTC anyway. A
    // bare date with a Z does not get this far, because its eleventh character must be a T.
    if (text.size() == end + 1 && (text[end] == 'Z' || text[end] == 'z')) ++end;
  }
  // Anything left unread refuses the text, for instance an offset such as "+02:00".
  if (end != text.size()) return {};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it serves as an index into kDays, so the array is not read outside
  // its twelve entries.
  if (year < 1601 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 59) {
    return {};
  }
  char normal[32];
  // Each field has a fixed width with leading zeros, so two results compare as strings in the
  // order of time. ParseMergeCommand relies on this to compare the two bounds.
  std::snprintf(normal, sizeof normal, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour,
                minute, second);
  return normal;
}

// Reads a whole number with an optional unit in either case, counted in powers of 1024: "500M" is
// 500 << 20, or 524288000. The result 0 stands for every failure, and also for a plain "0", so a
// caller can't tell these apart. "1.5G" fails because ".5G" is not a unit.
std::uint64_t ParseByteSize(const std::string& text) {
  std::size_t at = 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
    // Tested before multiplying, since an unsigned product would wrap silently: value * 10 + digit
    // fits exactly when value is at most (kMax - digit) / 10.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
    ++at;
  }
  if (at == 0) return 0;
  std::string unit = text.substr(at);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "MB" means the same as "M". "BB" is left as it is and refused below, while a single "B" means
  // plain bytes.
  if (unit.size() == 2 && unit[1] == 'B' && unit[0] != 'B') unit.resize(1);
  int shift = 0;
  if (unit == "K") {
    shift = 10;
  } else if (unit == "M") {
    shift = 20;
  } else if (unit == "G") {
    shift = 30;
  } else if (unit == "T") {
    shift = 40;
  } else if (!unit.empty() && unit != "B") {
    return 0;
  }
  // The shift must not push bits out at the top. For T the limit is kMax >> 40, which is 16777215,
  // so "16777216T" (2 to the power of 64) gives 0.
  if (value > (kMax >> shift)) return 0;
  return value << shift;
}

// Returns a command with status 0 when the run can go on; otherwise no command and the status to
// exit with, after the text has been written to out or err. The options are defined first, then
// parsed, and then the values are checked and converted, so the later steps can rely on normal
// forms and settled paths.
ParsedCommand ParseMergeCommand(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err) {
  CLI::App app(
      "Merges Outlook PST files, and mail, contact and calendar files of other programs, into one "
      "new PST file (or adds them to one with --into).",
      kProgram);
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + ZORVANE_VERSION_STRING);
  app.footer(
      "Exit status: 0 merged, 1 merged with errors, 2 nothing merged, 130 stopped.\n"
      "Passwords of protected sources are asked on the terminal, without echo, or taken from\n"
      "--password-file; never from the command line. The new file has no password unless\n"
      "--protect-with-password-file is given. A PST password only keeps Outlook from opening\n"
      "the file without it: it is not encryption, and other programs read the file all the same.");

  // The options are bound by reference to this object and to the local strings below, and parsing
  // fills them in. The locals hold values that still need converting before they go into the
  // command.
  MergeCommand command;
  // The keys must match the names in the IsMember check of --mode, because the lookup after
  // parsing uses at(), which throws for an unknown key.
  const std::map<std::string, std::int32_t> modes = {{"join", engine::MergeModeJoin},
                                                     {"merge", engine::MergeModeMerge},
                                                     {"contacts", engine::MergeModeContacts}};
  std::string mode = "join";
  app.add_option("--mode", mode,
                 "join: each source in a top folder of its own (the default); merge: into "
                 "same-named folders; contacts: contact folders only, into same-named folders")
      ->check(CLI::IsMember({"join", "merge", "contacts"}, CLI::ignore_case))
      ->type_name("MODE");
  std::string output;
  app.add_option("-o", output,
                 "the new PST file: its folder and name at once, taken as given (a name already "
                 "taken is refused: never replaced, never numbered)")
      ->type_name("FILE");
  auto* folder_option = app.add_option("--target-folder", command.target_folder,
                                       "folder that receives the new PST file (default: the "
                                       "current directory)")
                            ->type_name("FOLDER");
  auto* name_option =
      app.add_option("--pst-name", command.pst_name,
                     "file name of the new PST file (.pst is added when missing; a name taken gets "
                     "a number)")
          ->type_name("NAME");
  auto* store_name_option =
      app.add_option("--store-name", command.store_name,
                     "display name of the new PST store (default: the file name without .pst)")
          ->type_name("NAME");
  app.add_option("--into", command.into,
                 "add to this existing (Unicode) PST file instead of creating a new one; "
                 "-o, --target-folder, --pst-name, --store-name, --max-size and "
                 "--protect-with-password-file are then not given")
      ->type_name("PST");
  app.add_option("--json", command.json_report, "write a report of the run as JSON to this file")
      ->type_name("FILE");
  app.add_option("--password-file", command.password_file,
                 "file of passwords for protected sources, one a line, tried in turn")
      ->type_name("FILE");
  app.add_option("--protect-with-password-file", command.protect_password_file,
                 "protect the new PST file with the password on the one line of this file, as "
                 "Outlook does (not encryption: it only keeps Outlook from opening the file "
                 "without it)")
      ->type_name("FILE");
  auto* quiet_flag =
      app.add_flag("-q,--quiet", command.quiet,
                   "print errors only, and at the end the new file's path (one a line when split)");
  app.add_flag("-v,--verbose", command.verbose,
               "print the whole log: each source and folder as it is merged, and every item "
               "filtered, skipped or kept as similar")
      ->excludes(quiet_flag);
  std::string after, before, only, max_size;
  app.add_option("--after", after,
                 "only items from this date on: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC (the "
                 "delivery time, else the submit time; for appointments the start)")
      ->type_name("DATE");
  app.add_option("--before", before, "only items before this date (same forms as --after)")
      ->type_name("DATE");
  app.add_option("--only", only,
                 "only these kinds of item, separated by commas: mail, contacts, calendar, tasks, "
                 "notes, journal")
      ->type_name("KINDS");
  // allow_extra_args(false) makes each --exclude-folder take one value. Without it, an option
  // bound to a vector would also swallow the sources that follow it. TakeAll keeps the values of
  // all repeats.
  app.add_option("--exclude-folder", command.excluded_folders,
                 "leave out this folder and its subfolders: a path below the top folder, names "
                 "separated by /, e.g. \"Deleted Items\" (may be repeated)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_flag("--skip-duplicates", command.skip_duplicates,
               "do not copy an item that its target folder already holds (from an earlier "
               "source, or earlier in the same one): the same key (Message-ID, name and "
               "address...) and the same contents; one with other contents is kept and counted "
               "as similar");
  app.add_flag("--dry-run", command.dry_run,
               "read every source and report what a merge would copy, writing nothing (but the "
               "--json report)");
  app.add_option("--max-size", max_size,
                 "go on in a new numbered file when the next item would take the new PST file "
                 "past SIZE: 500M, 20G, 50G...")
      ->type_name("SIZE");
  app.add_option("sources", command.sources,
                 "sources, merged in this order: PST files, and mail, contact and calendar files "
                 "or folders of them")
      ->type_name("SOURCE")
      ->required()
      ->expected(1, -1);

  // Comes after the last add_option, as the scan looks names up in app, and before parse, which
  // would already have taken the wrong argument as the value.
  if (const std::string option = EmptyValueOption(app, argc, argv); !option.empty()) {
    err << kProgram << ": " << option << ": the value is empty\n";
    return {std::nullopt, kExitNotMerged};
  }
  try {
    // CallForHelp derives from ParseError, so its handler has to come first for the help to be
    // wrapped.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << WrapHelp(app.help(), HelpWidth());
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& error) {
    // An exit code of 0 is a request that succeeded, such as --version, and the library prints its
    // text itself. Other errors are written in this program's own form and with its own status.
    if (error.get_exit_code() == 0) return {std::nullopt, app.exit(error, out, err)};
    err << kProgram << ": " << error.what() << "\n"
        << "Run '" << kProgram << " --help' for the options.\n";
    return {std::nullopt, kExitNotMerged};
  }

  // The check on --mode ignores case but the map does not, so "Merge" is lowered before the
  // lookup.
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  command.mode = modes.at(mode);
  const auto refuse = [&](const std::string& problem) {
    err << kProgram << ": " << problem << "\n";
    return ParsedCommand{std::nullopt, kExitNotMerged};
  };
  // An existing file already has its folder, name and store, so the options that shape a new file
  // are refused rather than ignored. Without --into, SettleTarget works on the target and returns
  // an error text, empty when there is none.
  if (!command.into.empty()) {
    if (!output.empty() || folder_option->count() > 0 || name_option->count() > 0 ||
        store_name_option->count() > 0 || !max_size.empty() ||
        !command.protect_password_file.empty()) {
      return refuse(
          "--into adds to an existing PST file: -o, --target-folder, --pst-name, --store-name, "
          "--max-size and --protect-with-password-file are for new ones");
    }
  } else if (std::string problem =
                 SettleTarget(command, output, folder_option->count() > 0, name_option->count() > 0,
                              store_name_option->count() > 0);
             !problem.empty()) {
    return refuse(problem);
  }
  for (auto [text, bound, name] : {std::tuple{&after, &command.after, "--after"},
                                   std::tuple{&before, &command.before, "--before"}}) {
    // Empty means that the option was not given, as an empty value on the command line has been
    // refused earlier.
    if (text->empty()) continue;
    *bound = ParseDateBound(*text);
    if (bound->empty()) {
      return refuse(std::string(name) + ": \"" + *text +
                    "\" is not a date; use YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (UTC)");
    }
  }
  // Comparing strings is enough because both are in the normal form of ParseDateBound. Equal
  // bounds are refused too: the first is inclusive and the second exclusive, so no item could lie
  // between them.
  if (!command.after.empty() && !command.before.empty() && command.after >= command.before) {
    return refuse("--after must be earlier than --before");
  }
  if (!only.empty()) {
    if (std::string problem = ParseKinds(only, command.only_kinds); !problem.empty()) {
      return refuse(problem);
    }
  }
  for (std::string& path : command.excluded_folders) {
    // Blanks and slashes are taken off both ends, so "/Inbox/Old/ " becomes "Inbox/Old"; those
    // inside the path stay. A path such as "/" has nothing left and is refused.
    const std::size_t first = path.find_first_not_of(" \t/");
    if (first == std::string::npos) return refuse("--exclude-folder: the folder path is empty");
    path = path.substr(first, path.find_last_not_of(" \t/") + 1 - first);
  }
  if (!max_size.empty()) {
    command.max_size = ParseByteSize(max_size);
    if (command.max_size == 0) {
      return refuse("--max-size: \"" + max_size + "\" is not a size; use e.g. 500M, 20G or 50G");
    }
    constexpr std::uint64_t kSmallestLimit = 1ull << 20;
    // The limit is 1048576 bytes, so "1023K" is refused and "1024K" is accepted.
    if (command.max_size < kSmallestLimit)
      return refuse("--max-size: the limit must be 1M or more");
  }
  // Optional paths are converted only when given: RunMergeCommand takes an empty path to mean that
  // the option is absent.
  if (!command.target_folder.empty()) command.target_folder = Absolute(command.target_folder);
  if (!command.into.empty()) command.into = Absolute(command.into);
  for (std::string& source : command.sources) source = Absolute(source);
  if (!command.json_report.empty()) command.json_report = Absolute(command.json_report);
  if (!command.password_file.empty()) command.password_file = Absolute(command.password_file);
  if (!command.protect_password_file.empty()) {
    command.protect_password_file = Absolute(command.protect_password_file);
  }
  // Comes after the conversions, so the check sees the same paths that the run will use.
  if (const std::string problem = CommandProblem(command); !problem.empty()) {
    err << kProgram << ": " << problem << "\n";
    return {std::nullopt, kExitNotMerged};
  }
  if (command.exact_name && !EndsWithPst(command.pst_name)) {
    err << kProgram << ": warning: " << Shown(output)
        << " does not end in .pst; the new PST file takes that name as it is\n";
  }
  // The same file given twice is merged twice; say so (--skip-duplicates makes that cost nothing).
  // Each source is looked at once, so that thousands of them are not compared pair by pair.
  std::set<std::string> named;
  // Device and inode together identify a file, so this finds one file given under two different
  // names, which a comparison of paths would miss.
  std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  for (const std::string& source : command.sources) {
    // insert reports false when the name was there before. The normal form makes "a/./b.pst" and
    // "a/b.pst" the same name.
    bool again = !named.insert(std::filesystem::path(source).lexically_normal().string()).second;
    if (const auto identity = platform::IdentityOf(source); identity.has_value()) {
      // The insert stands on the left of || so that it runs even when the name was already a
      // repeat. A source without an identity is judged by its name alone.
      again = !files.insert({identity->device, identity->inode}).second || again;
    }
    if (again) {
      err << kProgram << ": warning: " << Shown(source)
          << " is given more than once; it is merged each time"
          << (command.skip_duplicates ? ", and its items skipped as duplicates after the first"
                                      : " (--skip-duplicates skips its items the second time)")
          << "\n";
    }
  }
  return {std::move(command), 0};
}

}  // namespace zorvane::cli
