// Passwords for protected sources: the password file, the choice of the candidate that fits a
// real protected PST, and the terminal prompt with its retries.
#include "cli/merge/password_source.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "cli/merge/merge_command.h"
#include "com/text.h"
#include "pst/messaging/store.h"
#include "pst/messaging/store_writer.h"
#include "tests/fakes/fake_store_library.h"
#include "tests/support/scratch.h"

namespace zorvane::cli {
namespace {

class ScriptedTerminal : public SecretReader {
 public:
  std::optional<std::string> ReadSecret(const std::string& prompt,
                                        const std::atomic<std::uint8_t>&) override {
    prompts.push_back(prompt);
    dumpable_at_prompt.push_back(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    if (answers.empty()) return std::nullopt;
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::string> answers;
  std::vector<std::string> prompts;
  std::vector<int> dumpable_at_prompt;
};

class PasswordSourceTest : public ::testing::Test {
 protected:
  std::string MakeStore(const std::string& name, std::optional<std::string> password) {
    const std::string path = folder_ / name;
    pst::PstCreateOptions options;
    options.display_name = name;
    options.password = std::move(password);
    auto writer = pst::PstWriter::Create(path, options);
    EXPECT_TRUE(writer.ok()) << writer.message();
    if (writer.ok()) {
      EXPECT_TRUE((*writer)->Close().ok());
    }
    return path;
  }

  // The store library's check for the store at `path`.
  static PasswordFits Fits(const std::string& path) {
    return [path](const std::u16string& password) {
      auto store = pst::Store::Open(path);
      return store.ok() && (*store)->PasswordMatches(com::Utf16ToUtf8(password));
    };
  }

  testing::TestFolder folder_;
  std::ostringstream notices_;
  std::atomic<std::uint8_t> stop_{0};
};

TEST_F(PasswordSourceTest, ThePasswordFileCandidateThatFitsIsChosen) {
  const std::string protected_store = MakeStore("locked.pst", "r\xC3\xA9sum\xC3\xA9");
  PasswordSource source({"first", "r\xC3\xA9sum\xC3\xA9", "third"}, nullptr, notices_, stop_);
  EXPECT_EQ(source.Ask(com::Utf8ToUtf16(protected_store), Fits(protected_store)),
            u"r\u00e9sum\u00e9");
  // A file that is no PST fits nothing.
  const std::string missing = folder_ / "missing.pst";
  EXPECT_EQ(source.Ask(com::Utf8ToUtf16(missing), Fits(missing)), std::nullopt);

  PasswordSource wrong({"first", "third"}, nullptr, notices_, stop_);
  EXPECT_EQ(wrong.Ask(com::Utf8ToUtf16(protected_store), Fits(protected_store)), std::nullopt);
  EXPECT_NE(notices_.str().find("No password in the password file fits"), std::string::npos);
  // The candidates are never shown.
  EXPECT_EQ(notices_.str().find("first"), std::string::npos);
}

TEST_F(PasswordSourceTest, TheTerminalIsAskedAgainAfterAWrongPassword) {
  const std::string store = MakeStore("locked.pst", "s3cret");
  ScriptedTerminal terminal;
  terminal.answers = {"oops", "s3cret"};
  PasswordSource source({}, &terminal, notices_, stop_);
  EXPECT_EQ(source.Ask(com::Utf8ToUtf16(store), Fits(store)), u"s3cret");
  EXPECT_EQ(terminal.prompts, std::vector<std::string>(2, "Password for " + store + ": "));
  EXPECT_EQ(notices_.str(), "Wrong password.\n");

  // Three wrong answers, then it gives up; a closed terminal gives up at once.
  terminal.answers = {"a", "b", "c", "s3cret"};
  EXPECT_EQ(source.Ask(com::Utf8ToUtf16(store), Fits(store)), std::nullopt);
  EXPECT_EQ(terminal.answers.size(), 1u);
  terminal.answers.clear();
  EXPECT_EQ(source.Ask(com::Utf8ToUtf16(store), Fits(store)), std::nullopt);
}

TEST_F(PasswordSourceTest, PasswordFileLines) {
  const std::string path = folder_ / "passwords.txt";
  std::ofstream(path, std::ios::binary) << "one\r\n\n two \nlast";
  auto lines = ReadPasswordFile(path);
  ASSERT_TRUE(lines.ok()) << lines.message();
  EXPECT_EQ(*lines, (std::vector<std::string>{"one", " two ", "last"}));

  // A file saved by a Windows editor starts with a byte-order mark; its first password still
  // opens the store it was written for.
  const std::string store = MakeStore("locked.pst", "s3cret");
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFs3cret\r\n";
  auto marked = ReadPasswordFile(path);
  ASSERT_TRUE(marked.ok()) << marked.message();
  EXPECT_EQ(*marked, std::vector<std::string>{"s3cret"});
  PasswordSource source(*marked, nullptr, notices_, stop_);
  EXPECT_EQ(source.Ask(com::Utf8ToUtf16(store), Fits(store)), u"s3cret");

  auto missing = ReadPasswordFile(folder_ / "none.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find(folder_ / "none.txt"), std::string::npos);
  EXPECT_FALSE(ReadPasswordFile(folder_.path()).ok());

  // Reads that could block or never end are refused: a pipe, a device, an oversized file.
  const std::string fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& refused : {fifo, std::string("/dev/zero")}) {
    auto read = ReadPasswordFile(refused);
    ASSERT_FALSE(read.ok()) << refused;
    EXPECT_NE(read.message().find("not a regular file"), std::string::npos) << read.message();
  }
  const std::string big = folder_ / "big.txt";
  std::ofstream(big, std::ios::binary) << std::string(kMaxPasswordFile + 1, 'x');
  EXPECT_FALSE(ReadPasswordFile(big).ok());
}

// A process holding a password writes no core dump, and becomes dumpable again once the
// password is gone: candidates from a file, a password typed at the terminal, the password that
// protects the new file for the whole run.
TEST_F(PasswordSourceTest, NoCoreDumpWhileAPasswordIsHeld) {
  const auto dumpable = [] { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); };
  ASSERT_EQ(dumpable(), 1);
  {
    PasswordSource from_file({"s3cret"}, nullptr, notices_, stop_);
    EXPECT_EQ(dumpable(), 0);
  }
  EXPECT_EQ(dumpable(), 1);
  {
    const std::string store = MakeStore("locked.pst", "s3cret");
    ScriptedTerminal terminal;
    terminal.answers = {"s3cret"};
    PasswordSource typed({}, &terminal, notices_, stop_);
    EXPECT_EQ(dumpable(), 1);  // nothing asked yet
    EXPECT_EQ(typed.Ask(com::Utf8ToUtf16(store), Fits(store)), u"s3cret");
    EXPECT_EQ(terminal.dumpable_at_prompt, std::vector<int>{0});
    EXPECT_EQ(dumpable(), 0);  // the typed password is kept for the run
  }
  EXPECT_EQ(dumpable(), 1);
  {
    PasswordSource none({}, nullptr, notices_, stop_);
    EXPECT_EQ(dumpable(), 1);
  }

  fakes::FakeStoreLibrary library;
  const std::string source = folder_ / "a.pst";
  library.AddStore(com::Utf8ToUtf16(source), u"A").Root->AddFolder(u"Inbox").AddItems(2);
  std::vector<int> seen;
  library.OnCall([&](const fakes::FakeCall&) { seen.push_back(dumpable()); });
  std::ofstream(folder_ / "new.txt") << "Fresh-Pa55\n";
  const std::string protect = folder_ / "new.txt", target = folder_ / "out.pst";
  const char* argv[] = {"zorvane-merge", "--protect-with-password-file",
                        protect.c_str(), "-o",
                        target.c_str(),  source.c_str()};
  std::ostringstream out, err;
  Console console;
  console.out = &out;
  console.err = &err;
  EXPECT_EQ(MergeMain(6, argv, console), kExitMerged) << err.str();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0);
  EXPECT_EQ(dumpable(), 1);
  EXPECT_EQ(out.str().find("Fresh-Pa55"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::cli
