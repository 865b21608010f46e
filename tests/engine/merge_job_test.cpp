/*
 * Drives a merge job from start to completion and checks its outcome, sources bar, log, report and
 * the names it gives to joined sources. Run starts the job and waits for it with Finish, so state
 * is read after the worker is done. Hooks set with OnCall act from inside the library calls, which
 * lets a test stop or hold the job at an exact point. The target is created before the first
 * source is opened, and several tests rely on that order.
 */
#include "engine/merge_job.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/source_merge.h"
#include "platform/files.h"
#include "store/dispids.h"
#include "tests/engine/engine_test_support.h"

namespace zorvane::engine {
namespace {

using com::InvokeKind;
using fakes::FakeKind;
namespace dispid = store::dispid;

// The share is cut down, not rounded: with 7 sources the fourth gives 400/7 = 57 and the sixth
// 600/7 = 85, where rounding would give 86.
TEST_F(EngineTest, SourcesBarStandsAtTheTruncatedShareAfterEachSource) {
  struct Case {
    int sources;
    std::vector<std::int32_t> bar;
  };
  const Case cases[] = {
      {3, {0, 33, 66, 100}},
      {7, {0, 14, 28, 42, 57, 71, 85, 100}},
  };
  for (const Case& c : cases) {
    job_.SourceList.clear();
    display_.Clear();
    for (int i = 0; i < c.sources; ++i) {
      // The name carries the case's size and the index, so no file name is used twice in the
      // shared library.
      AddSource("s" + std::to_string(c.sources) + "_" + std::to_string(i) + ".pst", u"S");
    }
    EXPECT_EQ(Run(), MergeOutcome::kSuccess);
    EXPECT_EQ(display_.Positions(Element::kSourcesBar), c.bar);
  }
}

// Without sources the bar gets its opening 0 and nothing more, and the run still ends in success.
TEST_F(EngineTest, EmptySourceListStillCreatesTheTarget) {
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(job_.TargetPstPath, TargetPath());
  const fakes::FakeStore* target = library_.FindStore(TargetPath());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->DisplayName, u"Merged Store");
  EXPECT_TRUE(display_.Log().empty());
  EXPECT_EQ(display_.Positions(Element::kSourcesBar), std::vector<std::int32_t>{0});
  EXPECT_EQ(job_.CompletionText(), u"PST files have been merged successfully.");
}

TEST_F(EngineTest, SourcesThatCannotBeOpenedAreLoggedInRedAndSkipped) {
  AddSource("good.pst", u"Good").Root->AddFolder(u"Inbox").AddItems(1);
  AddSource("broken.pst", u"Broken");
  AddSource("silent.pst", u"Silent");
  job_.SourceList.push_back(PathOf("missing.pst"));
  // The library gives a reason for broken.pst and none for silent.pst. The first is logged as
  // given and the second falls back to a general text, while the missing file gets a text of its
  // own.
  library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore)
                        .On(PathOf("broken.pst"))
                        .WithMessage(u"The file is damaged."));
  library_.FailCall(fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore)
                        .On(PathOf("silent.pst")));

  EXPECT_EQ(Run(), MergeOutcome::kMergedWithErrors);
  EXPECT_EQ(job_.CompletionText(), u"PST files have been merged with errors. Please see the log.");
  const std::vector<LogLine> red = [&] {
    std::vector<LogLine> lines;
    for (const LogLine& line : display_.Log()) {
      if (line.colour == kLogRed) lines.push_back(line);
    }
    return lines;
  }();
  EXPECT_EQ(
      red, (std::vector<LogLine>{{u"\nThe file is damaged.", kLogRed},
                                 {u"\nCan not open PST File.", kLogRed},
                                 {u"\nCan not open PST File. The file does not exist.", kLogRed}}));
  // A source that fails still moves the bar by its share, here 25 for each of four.
  EXPECT_EQ(display_.Positions(Element::kSourcesBar),
            (std::vector<std::int32_t>{0, 25, 50, 75, 100}));
  // The missing source was not created by the attempt.
  EXPECT_EQ(library_.FindStore(PathOf("missing.pst")), nullptr);
  EXPECT_FALSE(platform::PathExists(folder_ / "missing.pst"));

  const MergeReport& report = job_.Report();
  // The report keeps an entry for each listed source, opened or not, in the order of the list.
  ASSERT_EQ(report.Sources.size(), 4u);
  EXPECT_TRUE(report.Sources[0].Opened);
  EXPECT_EQ(report.Sources[0].ItemsCopied, 1);
  EXPECT_EQ(report.Sources[1].OpenError, u"The file is damaged.");
  EXPECT_EQ(report.SourcesNotOpened(), 3);
}

TEST_F(EngineTest, PasswordProtectedSourceFailsWithoutTheRightAnswer) {
  library_.AddStore(PathOf("locked.pst"), u"Locked", u"secret");
  job_.SourceList.push_back(PathOf("locked.pst"));
  job_.OwnerWindow = 4242;
  // The only source cannot be opened: nothing is merged.
  EXPECT_EQ(Run(), MergeOutcome::kNotMerged);
  EXPECT_EQ(display_.Log().at(1),
            (LogLine{u"\nThe PST file is protected by a password.", kLogRed}));
  // The prompt was shown once and was given the window set in OwnerWindow.
  EXPECT_EQ(library_.PromptedWindows(), std::vector<std::int32_t>{4242});

  // The same job runs again, now with a prompt that answers with the store's password, so the
  // earlier failure must not carry over.
  library_.SetPasswordPrompt([](std::int32_t) { return std::u16string(u"secret"); });
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
}

TEST_F(EngineTest, TargetThatCannotBeCreatedEndsTheRunUnmerged) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Inbox").AddItems(2);
  struct Case {
    std::u16string target_folder;
    bool open_fails_silently;
    std::u16string log;
  };
  const std::u16string missing = PathOf("no/such/folder");
  // The first case fails with a reason, as the folder does not exist, and that reason is logged.
  // In the second the call fails without one, so the general text is used.
  const Case cases[] = {
      {missing, false, u"The PST file could not be created: " + missing + u"/Merged.pst"},
      {PathOf(""), true, u"Can not create PST File."},
  };
  for (const Case& c : cases) {
    display_.Clear();
    options_.TargetFolder = c.target_folder;
    if (c.open_fails_silently) {
      library_.FailCall(
          fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore).Always());
    }
    EXPECT_EQ(Run(), MergeOutcome::kNotMerged);
    EXPECT_EQ(job_.CompletionText(), u"PST files have not been merged. Please see the log.");
    EXPECT_EQ(display_.Log(), (std::vector<LogLine>{{c.log, kLogRed}}));
    // The source was not opened even once, because a run without a target ends before it reaches
    // the sources.
    EXPECT_EQ(library_.FindStore(PathOf("a.pst"))->OpenCount, 0);
  }
}

TEST_F(EngineTest, StopWhileTheTargetIsCreatedProcessesNoSource) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Inbox").AddItems(2);
  library_.OnCall([this](const fakes::FakeCall& call) {
    // The target's path picks out the call that creates it, so the stop arrives before any source
    // is begun.
    if (call.Id == dispid::kSessionOpenOrCreateStore && call.Owner == TargetPath()) {
      job_.RequestStop();
    }
  });
  EXPECT_EQ(Run(), MergeOutcome::kStopped);
  EXPECT_EQ(job_.CompletionText(), u"Process stop by user.");
  EXPECT_TRUE(display_.Log().empty());
  EXPECT_EQ(library_.FindStore(PathOf("a.pst"))->OpenCount, 0);
  EXPECT_FALSE(job_.IsRunning);
  // The stop flag is back at zero once the run ends. A flag left set would stop the next run as
  // well.
  EXPECT_EQ(job_.StopRequested.load(), 0);
}

TEST_F(EngineTest, StopDuringAnItemFinishesItAndGoesNoFurther) {
  fakes::FakeFolder& root = AddSource("a.pst", u"A")
                                .Root->AddFolder(u"Inbox")
                                .AddItems(3, u"Mail")
                                .AddFolder(u"Projects")
                                .AddItems(1);
  (void)root;
  // The chain above ends at Projects, so the top folder is looked up again to hang Contacts beside
  // Inbox.
  library_.FindStore(PathOf("a.pst"))->Root->AddFolder(u"Contacts", u"IPF.Contact").AddItems(1);
  AddSource("b.pst", u"B").Root->AddFolder(u"Inbox").AddItems(1);
  library_.OnCall([this](const fakes::FakeCall& call) {
    if (call.Object == FakeKind::kItem && call.Id == dispid::kItemCopyInto &&
        call.Owner == u"Mail 2") {
      job_.RequestStop();
    }
  });

  EXPECT_EQ(Run(), MergeOutcome::kStopped);
  // The stop arrives during the copy of Mail 2, which is completed, and Mail 3 is not begun.
  // Projects, Contacts and the second source are left out too, but Inbox still gets its end line.
  EXPECT_EQ(TargetRoot().Find(u"Inbox")->Subjects(),
            (std::vector<std::u16string>{u"Mail 1", u"Mail 2"}));
  EXPECT_EQ(TargetRoot().Tree(), std::vector<std::u16string>{u"Inbox"});
  EXPECT_EQ(display_.Log(),
            (std::vector<LogLine>{{u"Start Process : " + PathOf("a.pst"), kLogGreen},
                                  {u"\n\rProcess Start Folder : Inbox", kLogBlack},
                                  {u"\nProcess End Folder : Inbox", kLogBlack}}));
  // The interrupted source still moves the bar to its share, 1 of 2.
  EXPECT_EQ(display_.Positions(Element::kSourcesBar), (std::vector<std::int32_t>{0, 50}));
  EXPECT_EQ(library_.FindStore(PathOf("b.pst"))->OpenCount, 0);
  EXPECT_EQ(job_.Report().ItemsNotCopied(), 0);  // stopped, not failed
}

TEST_F(EngineTest, CompletionComesFromTheWorkerWithBothSessionsClosed) {
  AddSource("a.pst", u"A").Root->AddFolder(u"Inbox").AddItems(2);
  int calls = 0;
  std::thread::id completion_thread;
  // Starts at -1 so that a callback that did not run cannot pass for one that found no live
  // objects.
  int live_at_completion = -1;
  job_.SetCompletionCallback([&](MergeJob& job) {
    ++calls;
    completion_thread = std::this_thread::get_id();
    live_at_completion = library_.LiveObjects();
    EXPECT_FALSE(job.TargetStore.is_open());
    EXPECT_FALSE(job.SourceStore.is_open());
  });
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(completion_thread, std::this_thread::get_id());
  EXPECT_EQ(live_at_completion, 0);
  // One end call for each of the two sessions, the target's and the source's.
  EXPECT_EQ(library_.CountCalls(FakeKind::kSession, dispid::kSessionEnd, InvokeKind::kMethod), 2);
}

TEST_F(EngineTest, StartRefusesWithoutOptionsOrWhileRunning) {
  job_.Options = nullptr;
  EXPECT_FALSE(job_.Start());
  EXPECT_FALSE(job_.IsRunning);
  EXPECT_EQ(RunMergeJob(nullptr), 1u);

  job_.Options = &options_;
  AddSource("a.pst", u"A");
  // Holds the worker in its first library call, so the job is certain to be running when the
  // second Start is tried.
  std::atomic<bool> release{false};
  library_.OnCall([&](const fakes::FakeCall&) {
    while (!release.load()) std::this_thread::yield();
  });
  ASSERT_TRUE(job_.Start());
  EXPECT_TRUE(job_.IsRunning);
  EXPECT_FALSE(job_.Start());
  // The release must come before Finish, which would otherwise wait for a worker that is still
  // held.
  release = true;
  job_.Finish();
  EXPECT_FALSE(job_.IsRunning);
}

TEST_F(EngineTest, JoinNamesAreUniqueWithinARun) {
  options_.Mode = MergeModeJoin;
  struct Case {
    std::vector<std::u16string> store_names;
    std::vector<std::u16string> top_folders;
  };
  // Names are trimmed and compared without case, but each keeps its own spelling. In the second
  // case the third store tries A and then A(1), finds both taken and becomes A(2).
  const Case cases[] = {
      {{u"Personal Folders", u"personal folders", u"Archive"},
       {u"Personal Folders", u"personal folders(1)", u"Archive"}},
      {{u"A", u"A(1)", u"A"}, {u"A", u"A(1)", u"A(2)"}},
      {{u"  Spaced  ", u"spaced"}, {u"Spaced", u"spaced(1)"}},
      {{u"", u" "}, {u"s4_0", u"s4_1"}},  // nameless stores are named after their files
  };
  int run = 0;
  for (const Case& c : cases) {
    // The number becomes part of the file names, and the nameless stores expect s4_0 and s4_1, so
    // their case has to stay fourth.
    ++run;
    job_.SourceList.clear();
    for (std::size_t i = 0; i < c.store_names.size(); ++i) {
      AddSource("s" + std::to_string(run) + "_" + std::to_string(i) + ".pst", c.store_names[i])
          .Root->AddFolder(u"Inbox")
          .AddItems(1);
    }
    // A separate target name for each case lets its store be found by path afterwards.
    options_.PstName = u"Run" + com::Utf8ToUtf16(std::to_string(run));
    EXPECT_EQ(Run(), MergeOutcome::kSuccess);
    EXPECT_EQ(job_.UsedJoinNames, c.top_folders);
    const fakes::FakeFolder& root =
        *library_.FindStore(PathOf("Run" + std::to_string(run) + ".pst"))->Root;
    std::vector<std::u16string> tops;
    for (const auto& folder : root.Subfolders) tops.push_back(folder->Name);
    EXPECT_EQ(tops, c.top_folders);
  }
}

TEST_F(EngineTest, AFailedSourceUsesUpNoJoinName) {
  options_.Mode = MergeModeJoin;
  AddSource("a.pst", u"A");
  AddSource("b.pst", u"A");
  AddSource("c.pst", u"A");
  library_.FailCall(
      fakes::FailMethod(FakeKind::kSession, dispid::kSessionOpenOrCreateStore).On(PathOf("b.pst")));
  Run();
  // The name is taken up once the source has opened: b.pst fails, so c.pst becomes A(1) and not
  // A(2).
  EXPECT_EQ(job_.UsedJoinNames, (std::vector<std::u16string>{u"A", u"A(1)"}));
  EXPECT_EQ(job_.JoinFolderName, u"A(1)");
}

TEST_F(EngineTest, IsJoinNameUsedComparesTrimmedAndFoldedAToZ) {
  // The names already in use are trimmed and folded as well, not just the one asked about.
  job_.UsedJoinNames = {u" Inbox ", u"ÄRCHIV"};
  EXPECT_TRUE(IsJoinNameUsed(job_, u"inbox"));
  EXPECT_TRUE(IsJoinNameUsed(job_, u"  INBOX"));
  EXPECT_FALSE(IsJoinNameUsed(job_, u"ärchiv"));  // only A to Z fold
  EXPECT_TRUE(IsJoinNameUsed(job_, u"ÄRCHIV"));
  // Just the last extension is cut off. Where nothing would stand before it the whole file name is
  // kept, and a name that is blank after trimming becomes Unknown.
  EXPECT_EQ(JoinNameFromPath(u"/data/My Mail.backup.pst"), u"My Mail.backup");
  EXPECT_EQ(JoinNameFromPath(u"/data/.pst"), u".pst");
  EXPECT_EQ(JoinNameFromPath(u"/data/ .pst"), u"Unknown");
}

TEST_F(EngineTest, ASecondRunStartsFresh) {
  options_.Mode = MergeModeJoin;
  AddSource("a.pst", u"A").Root->AddFolder(u"Inbox").AddItems(1);
  Run();
  display_.Clear();  // the front end empties its display before each start
  EXPECT_EQ(Run(), MergeOutcome::kSuccess);
  // The first run's Merged.pst is still there, so the second run takes the next free name and does
  // not write into it.
  EXPECT_EQ(job_.TargetPstPath, PathOf("Merged1.pst"));
  // A list kept from the first run would have made this A(1), and a kept report would hold two
  // sources.
  EXPECT_EQ(job_.UsedJoinNames, std::vector<std::u16string>{u"A"});
  ASSERT_FALSE(display_.Log().empty());
  EXPECT_EQ(display_.Log().front().text, u"Start Process : " + PathOf("a.pst"));
  EXPECT_EQ(job_.Report().Sources.size(), 1u);
}

}  // namespace
}  // namespace zorvane::engine
