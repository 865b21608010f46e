// zorvane-merge's live progress display: the first line's figures (bytes, MB/s, time left) and
// how it gives way on a narrow terminal, the rate over a sliding window, and a whole run drawn
// on terminals of several widths, none of whose lines is wider than the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "cli/merge/merge_command.h"
#include "cli/merge/terminal_display.h"
#include "com/text.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/support/scratch.h"

namespace zorvane::cli {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ProgressLineTest, BytesAndDurationsReadLikePvAndRsync) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } sizes[] = {{-5, "0 B"},
               {0, "0 B"},
               {999, "999 B"},
               {1000, "1.0 kB"},
               {37'500'000, "37.5 MB"},
               {1'240'000'000, "1.24 GB"},
               {9'000'000'000'000, "9.00 TB"}};
  for (const auto& c : sizes) EXPECT_EQ(TerminalDisplay::Bytes(c.bytes), c.text) << c.bytes;

  const struct {
    double seconds;
    const char* text;
  } durations[] = {{0, "0:00:00"},  {42.4, "0:00:42"},  {3723, "1:02:03"},
                   {-3, "0:00:00"}, {1e12, "99:59:59"}, {1.0 / 0.0, "99:59:59"}};
  for (const auto& c : durations) {
    EXPECT_EQ(TerminalDisplay::Duration(c.seconds), c.text) << c.seconds;
  }
}

TEST(ProgressLineTest, ShowsRateAndTimeLeftAndNeverOutgrowsTheTerminal) {
  TerminalDisplay::Figures running;
  running.sources_bar = 50;
  running.folder_bar = 30;
  running.items = 1234;
  running.bytes_done = 1'200'000'000;
  running.bytes_total = 3'400'000'000;
  running.bytes_per_second = 45'300'000;  // 2.2 GB left: 48.6 s

  const std::string wide = TerminalDisplay::StatusLine(running, 132);
  for (const char* part : {"Sources [", "] 50%", "Folders [", "] 30%", "1.20 GB / 3.40 GB",
                           "45.3 MB/s", "ETA 0:00:49", "1234 items"}) {
    EXPECT_TRUE(Has(wide, part)) << part << " in " << wide;
  }
  // At 80 columns (79 usable) the rate and the time left stay.
  const std::string usual = TerminalDisplay::StatusLine(running, 79);
  EXPECT_TRUE(Has(usual, "45.3 MB/s") && Has(usual, "ETA 0:00:49")) << usual;

  TerminalDisplay::Figures unknown;  // nothing measured yet, sizes unknown
  TerminalDisplay::Figures stalled = running;
  stalled.bytes_per_second = 0;
  TerminalDisplay::Figures huge = running;
  huge.items = 999'999'999'999;
  huge.bytes_done = 8'000'000'000'000;
  huge.bytes_total = 9'000'000'000'000;
  huge.bytes_per_second = 1;
  EXPECT_TRUE(Has(TerminalDisplay::StatusLine(unknown, 79), "--.- MB/s"));
  EXPECT_TRUE(Has(TerminalDisplay::StatusLine(stalled, 79), "ETA --:--:--"));
  EXPECT_TRUE(Has(TerminalDisplay::StatusLine(huge, 200), "ETA 99:59:59"));

  for (const TerminalDisplay::Figures& figures : {running, unknown, stalled, huge}) {
    for (int columns = 0; columns <= 200; ++columns) {
      const std::string line = TerminalDisplay::StatusLine(figures, columns);
      EXPECT_LE(static_cast<int>(line.size()), columns) << line;
      // Whatever the width, the time left is the last thing given up.
      if (columns >= 12) {
        EXPECT_TRUE(Has(line, "ETA ")) << columns << ": " << line;
      }
    }
  }
}

TEST(ProgressLineTest, RateFollowsTheLastSecondsAndKeepsFewSamples) {
  using Clock = RateMeter::Clock;
  RateMeter meter;
  const Clock::time_point start{};
  EXPECT_LT(meter.Rate(), 0);
  meter.Add(start, 0);
  meter.Add(start + std::chrono::milliseconds(500), 1'000'000);
  EXPECT_LT(meter.Rate(), 0) << "half a second is too short to tell";

  // A minute at 5 MB/s, sampled ten times a second...
  std::int64_t bytes = 0;
  Clock::time_point now = start;
  for (int tick = 1; tick <= 600; ++tick) {
    now = start + std::chrono::milliseconds(100 * tick);
    bytes += 500'000;
    meter.Add(now, bytes);
  }
  EXPECT_NEAR(meter.Rate(), 5e6, 1e5);
  EXPECT_LE(meter.Samples(), 102u);
  // ...then it stalls: within the window the rate falls to nothing, not to the average.
  for (int tick = 1; tick <= 110; ++tick)
    meter.Add(now + std::chrono::milliseconds(100 * tick), bytes);
  EXPECT_NEAR(meter.Rate(), 0.0, 1e5);
}

class ProgressDisplayTest : public ::testing::TestWithParam<int> {};

// A real run through the command (over the fake store library) on a terminal `columns` wide:
// every line drawn, between the cursor moves, fits; the sources' total size is shown, and when
// the second source begins, the first one's size is all that is done.
TEST_P(ProgressDisplayTest, EveryDrawnLineFitsTheTerminal) {
  const int columns = GetParam();
  testing::TestFolder folder;
  fakes::FakeStoreLibrary library;
  std::vector<std::string> sources;
  for (const char* name : {"a", "b"}) {
    const std::string path =
        folder / (std::string(name) + " source with a long file name to fill the line.pst");
    fakes::FakeStore& store =
        library.AddStore(com::Utf8ToUtf16(path), u"Store " + com::Utf8ToUtf16(name));
    store.Root->AddFolder(u"Inbox with a long folder name too, to be cut on the left")
        .AddItems(40)
        .AddFolder(u"Projects")
        .AddItems(40);
    std::filesystem::resize_file(path, 3'000'000);
    sources.push_back(path);
  }
  std::ostringstream out;
  std::ostringstream err;
  Console console;
  console.out = &out;
  console.err = &err;
  console.progress = true;
  console.width = columns;
  std::vector<std::string> args = {"zorvane-merge", "--target-folder", folder / "out", "--pst-name",
                                   "Merged",        "--store-name",    "All",          "-v"};
  args.insert(args.end(), sources.begin(), sources.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  ASSERT_EQ(MergeMain(static_cast<int>(argv.size()), argv.data(), console), kExitMerged)
      << err.str();

  // Each piece of text between carriage returns and line feeds, without its escape sequences.
  std::string drawn = err.str();
  for (const std::string escape : {"\033[K", "\033[1A"}) {
    for (std::size_t at; (at = drawn.find(escape)) != std::string::npos;)
      drawn.erase(at, escape.size());
  }
  ASSERT_EQ(drawn.find('\033'), std::string::npos);
  int lines = 0;
  bool sized = false;
  std::string second_begun;
  const std::regex half_way(R"(Sources \[[#-]+\] 50%)");
  std::string line;
  std::istringstream pieces(drawn);
  while (std::getline(pieces, line)) {
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '\r');) {
      if (part.empty()) continue;
      ++lines;
      int characters = 0;
      for (char c : part) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
      EXPECT_LT(characters, columns) << part;
      sized = sized || Has(part, "/ 6.0 MB");
      if (second_begun.empty() && std::regex_search(part, half_way)) second_begun = part;
    }
  }
  EXPECT_GT(lines, 4);
  if (columns >= 100) {
    EXPECT_TRUE(sized) << "the sources' total size is shown";
    EXPECT_TRUE(Has(second_begun, " 3.0 MB / 6.0 MB")) << second_begun;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressDisplayTest, ::testing::Values(10, 24, 40, 80, 132));

}  // namespace
}  // namespace zorvane::cli
