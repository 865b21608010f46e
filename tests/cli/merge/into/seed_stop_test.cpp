// Reading the items already in a file before an append with --skip-duplicates, on real files:
// the progress is shown, a stop during the reading ends the run before the file is opened to
// write, leaving it byte for byte as it was, and a password typed for the file is asked once.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <sstream>

#include "cli/merge/password_source.h"
#include "engine/merge_job.h"
#include "tests/cli/merge/into/into_fixture.h"
#include "tests/fakes/real_store_library.h"
#include "tests/fakes/recording_display.h"
#include "tests/support/scratch.h"

namespace zorvane::testing {
namespace {

// Asks the job to stop once the reading of the file has shown `after` item counts.
class StoppingDisplay : public fakes::RecordingDisplay {
 public:
  explicit StoppingDisplay(int after) : after_(after) {}
  void SetItemCountLabel(const std::u16string& text) override {
    RecordingDisplay::SetItemCountLabel(text);
    engine::MergeJob* running = job.load();
    if (running != nullptr && ++counts_ == after_) running->RequestStop();
  }
  std::atomic<engine::MergeJob*> job{nullptr};

 private:
  int after_;
  int counts_ = 0;
};

TEST(SeedTest, AStopWhileTheFileIsReadWritesNothing) {
  if (!fakes::RegisterRealStoreLibrary()) GTEST_SKIP() << "the store library is not built";
  TestFolder folder;
  Generate(
      {.out_path = folder / "a.pst", .messages = 60, .contacts = 3, .seed = 1, .store_name = "A"});
  Generate(
      {.out_path = folder / "b.pst", .messages = 10, .contacts = 3, .seed = 2, .store_name = "B"});
  const std::string before = ReadWholeFile(folder / "a.pst");

  StoppingDisplay display(/*after=*/5);
  engine::MergeOptions options;
  options.Mode = engine::MergeModeMerge;
  options.SkipDuplicates = true;
  options.IntoPath = com::PathToUtf16(folder / "a.pst");
  engine::MergeJob job(display);
  display.job = &job;
  job.Options = &options;
  job.SourceList = {com::PathToUtf16(folder / "b.pst")};
  ASSERT_TRUE(job.Start());
  job.Wait();

  EXPECT_EQ(job.Outcome(), engine::MergeOutcome::kStopped);
  EXPECT_FALSE(job.Report().TargetAppended);
  EXPECT_TRUE(job.Report().Sources.empty());
  EXPECT_TRUE(ReadWholeFile(folder / "a.pst") == before);
  // What was shown: the file being read, its folders and its item counts.
  const auto sources = display.Texts(fakes::RecordingDisplay::Element::kSourceLabel);
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources.front(), options.IntoPath);
  EXPECT_FALSE(display.Texts(fakes::RecordingDisplay::Element::kFolderLabel).empty());
  EXPECT_GE(display.Texts(fakes::RecordingDisplay::Element::kItemCountLabel).size(), 5u);
  job.Finish();
}

class OneAnswerTerminal : public cli::SecretReader {
 public:
  std::optional<std::string> ReadSecret(const std::string&,
                                        const std::atomic<std::uint8_t>&) override {
    ++prompts;
    if (answers.empty()) return std::nullopt;
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::string> answers;
  int prompts = 0;
};

// The file added to is opened twice (read, then opened to write): a password typed for it is
// asked once. Any other file is asked about each time.
TEST(SeedTest, APasswordTypedForTheFileAddedToIsAskedOnce) {
  OneAnswerTerminal terminal;
  terminal.answers = {"s3cret"};
  std::ostringstream notices;
  std::atomic<std::uint8_t> stop{0};
  cli::PasswordSource passwords({}, &terminal, notices, stop);
  passwords.RememberTypedFor(u"/a/archive.pst");
  const auto fits = [](const std::u16string& password) { return password == u"s3cret"; };
  EXPECT_EQ(passwords.Ask(u"/a/archive.pst", fits), u"s3cret");
  EXPECT_EQ(passwords.Ask(u"/a/archive.pst", fits), u"s3cret");
  EXPECT_EQ(terminal.prompts, 1);
  // A source with the same password is still asked about.
  EXPECT_EQ(passwords.Ask(u"/a/source.pst", fits), std::nullopt);
  EXPECT_EQ(terminal.prompts, 2);
}

}  // namespace
}  // namespace zorvane::testing
