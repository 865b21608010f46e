// A wizard sheet in a window of its own, with a recording steps panel, scripted dialogs and two
// small source files that the fake store library knows as PST stores, for tests that walk the
// pages and run the real merge job.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "engine/merge_job.h"
#include "fake_sources.h"
#include "scripted_dialogs.h"
#include "wizard/dlg_options_page.h"
#include "wizard/dlg_source_page.h"
#include "wizard/dlg_status_page.h"
#include "wizard/kx_main_sheet.h"
#include "wizard/steps_panel.h"

namespace zorvane::testing {

class RecordingStepsPanel : public wizard::StepsPanel {
 public:
  void SetCurrentStep(int step) override { step_ = step; }
  int CurrentStep() const override { return step_; }
  void InvalidatePanel() override { ++repaints; }
  int repaints = 0;

 private:
  int step_ = 0;
};

// Writes `size` bytes to `path`.
inline void WriteFile(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  if (size > 0) {
    file.resize(size);
  }
}

class WizardTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 571;
  static constexpr int kHeight = 510;

  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    first = folder.filePath(QStringLiteral("first.pst"));
    second = folder.filePath(QStringLiteral("second.pst"));
    WriteFile(first, 2048);
    WriteFile(second, 4096);
    sources.AddSource(first, u"First");
    sources.AddSource(second, u"Second");
    host.setFixedSize(kWidth, kHeight);
    sheet = std::make_unique<wizard::CKXMainSheet>();
    sheet->SetStepsPanel(&panel);
    sheet->Create(&host);
    sheet->setGeometry(0, 0, kWidth, kHeight);
    host.show();
    ASSERT_TRUE(PumpUntil([&] { return sheet->shown_page() == 0; }));
  }

  void TearDown() override {
    // A run left going by a failed test must not outlive its page.
    if (sheet && sheet->status_page()) sheet->status_page()->RequestStop();
    sheet.reset();
  }

  void AddBothFiles() {
    dialogs.files = {first, second};
    sheet->source_page()->OnAdd();
    ASSERT_EQ(sheet->source_page()->grid()->rowCount(), 2);
  }

  void FillOptions() {
    wizard::CDlgOptionsPage* options = sheet->options_page();
    dialogs.folder = folder.path();
    options->OnBrowse();
    options->pst_name_edit()->setText(QStringLiteral("merged"));
    options->store_name_edit()->setText(QStringLiteral("Merged Store"));
  }

  // Source page -> options page -> status page, leaving the run started.
  void WalkToStatusPage() {
    AddBothFiles();
    sheet->OnNext();
    ASSERT_EQ(sheet->current_page(), 1);
    FillOptions();
    sheet->OnNext();
    ASSERT_EQ(sheet->current_page(), 2);
  }

  // Waits until `count` runs have shown their final message and the page is idle again.
  bool WaitForCompletions(int count) {
    return PumpUntil([&] {
      int done = 0;
      for (const QString& text : dialogs.informed)
        for (auto outcome :
             {engine::MergeOutcome::kSuccess, engine::MergeOutcome::kStopped,
              engine::MergeOutcome::kNotMerged, engine::MergeOutcome::kMergedWithErrors})
          if (text == QString::fromStdU16String(engine::CompletionTextFor(outcome))) ++done;
      return done >= count && sheet->status_page() && !sheet->status_page()->IsRunning();
    });
  }

  bool WaitForIdle() {
    return PumpUntil([&] { return sheet->status_page() && !sheet->status_page()->IsRunning(); });
  }

  // The merged file of a run with the options FillOptions gives.
  QString TargetPath() const { return folder.filePath(QStringLiteral("merged.pst")); }

  FakeSources sources;
  ScriptedDialogs dialogs;
  RecordingStepsPanel panel;
  QTemporaryDir folder;
  QString first;
  QString second;
  QWidget host;
  std::unique_ptr<wizard::CKXMainSheet> sheet;
};

}  // namespace zorvane::testing
