// CDlgStatusPage: the last wizard page. Being shown starts the merge; while it runs the page
// is the merge's display (three labels, two bars and a coloured log) and the owner of the
// run's state; when the run ends it reports how, and gives the sheet's buttons back.
//
// The page runs the merge through the MergeRun seam (merge_run.h) on one worker thread. The
// worker calls the MergeDisplay operations; each is carried out synchronously on the
// user-interface thread. Everything else is user-interface thread only. The page stops and
// waits for a run still going when it is destroyed.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>
#include <atomic>
#include <thread>
#include <vector>

#include "app/kit/dlg_custum.h"
#include "app/kit/static_header.h"
#include "engine/merge_display.h"
#include "engine/merge_options.h"
#include "wizard/merge_run.h"
#include "wizard/ui_call.h"

namespace zorvane {

class CKXMainSheet;

class CDlgStatusPage : public CDlgCustum, public engine::MergeDisplay {
  Q_OBJECT

 public:
  CDlgStatusPage(CKXMainSheet* owner, QWidget* parent);
  ~CDlgStatusPage() override;

  bool IsRunning() const { return IsRunning_; }
  bool StopRequested() const { return StopRequested_.load(std::memory_order_relaxed); }
  // Asks a running merge to stop at its next check (the caller has confirmed with the user).
  void RequestStop();

  // The run this page starts; by default the one installed with InstallMergeRun.
  void SetMergeRun(MergeRun run) { run_ = std::move(run); }

  // The page's handlers of messages 1315 (start) and 1319 (completion).
  int OnPageShown();
  int OnMergeDone(MergeOutcome outcome);

  // MergeDisplay: any thread; carried out on the user-interface thread.
  void SetSourceLabel(const std::u16string& text) override;
  void SetFolderLabel(const std::u16string& text) override;
  void SetItemCountLabel(const std::u16string& text) override;
  void SetSourcesBar(std::int32_t position) override;
  void SetFolderBar(std::int32_t position) override;
  void AppendLog(std::u16string text, std::uint32_t colour) override;

  const std::vector<std::u16string>& source_list() const { return SourceList_; }
  const engine::MergeOptions* options() const { return Options_; }
  QTextEdit* log() const { return log_; }
  QLabel* source_label() const { return source_label_; }
  QLabel* folder_label() const { return folder_label_; }
  QLabel* item_count_label() const { return item_count_label_; }
  QProgressBar* sources_bar() const { return sources_bar_; }
  QProgressBar* folder_bar() const { return folder_bar_; }
  CStaticHeader* header() const { return header_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Prompt : public PasswordPrompt {
   public:
    explicit Prompt(CDlgStatusPage* page) : page_(page) {}
    std::optional<std::u16string> AskPassword(const std::u16string& pst_path) override;

   private:
    CDlgStatusPage* page_;
  };

  void AppendLogNow(const QString& text, std::uint32_t colour);
  void SetButtonsForRun(bool running);
  void JoinWorker();

  CKXMainSheet* owner_;
  CStaticHeader* header_ = nullptr;
  QTextEdit* log_ = nullptr;
  QLabel* source_label_ = nullptr;
  QLabel* folder_label_ = nullptr;
  QLabel* item_count_label_ = nullptr;
  QProgressBar* sources_bar_ = nullptr;
  QProgressBar* folder_bar_ = nullptr;
  bool initialized_ = false;

  // The run's state.
  std::vector<std::u16string> SourceList_;
  const engine::MergeOptions* Options_ = nullptr;
  std::atomic<bool> StopRequested_{false};
  bool IsRunning_ = false;
  MergeRun run_;
  Prompt prompt_{this};
  UiCallGate gate_{this};
  std::thread worker_;
};

}  // namespace zorvane
