// CDlgStatusPage: the last wizard page. Being shown starts the merge; while it runs the page
// is the merge's display (three labels, two bars and a coloured log) and owns the run's state,
// the engine's MergeJob; when the run ends it reports how, and gives the sheet's buttons back.
//
// The job runs on its own worker thread. The worker calls the MergeDisplay operations and the
// password prompt; each is carried out synchronously on the user-interface thread. When the
// run has ended the worker posts message 1319, whose handler joins it: by then the worker makes
// no further display call, so the user-interface thread never waits on a worker that waits for
// it. Everything else is user-interface thread only. Destroying the page during a run stops the
// job, releases a worker waiting on a display update, and waits for it to end.
//
// Beyond the labels and bars the page shows each bar's percentage and, under the bars, the rate
// and the time left (worked out on the worker, from the sources' sizes, as the command line
// does); its log follows the newest line unless the user has scrolled up. The log names the new
// PST file before the first source starts and sums the run up at its end, and "Open Folder" and
// "Save Log..." act on the finished run. A desktop notification tells a user in another window
// that the run has ended. While the run converts a source that is not a PST file (an mbox, a
// Maildir...) before merging it, the folder line and bar show how far that has got, and Stop
// ends it.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/merge_display.h"
#include "engine/merge_job.h"
#include "engine/merge_options.h"
#include "engine/transfer_rate.h"
#include "kit/static_header.h"
#include "wizard/ui_call.h"
#include "wizard/wizard_page.h"

namespace zorvane::wizard {

class CKXMainSheet;

class CDlgStatusPage : public WizardPage, public engine::MergeDisplay {
  Q_OBJECT

 public:
  // The owner-window value the page's runs hand to the store library, so that its password
  // prompts are this page's (see AskPasswordOfRunningPage).
  static constexpr std::int32_t kOwnerWindow = 133;

  CDlgStatusPage(CKXMainSheet* owner, QWidget* parent);
  ~CDlgStatusPage() override;

  bool IsRunning() const { return job_.IsRunning; }
  bool StopRequested() const { return job_.stop_requested(); }
  // Asks a running merge to stop at its next check (the caller has confirmed with the user).
  void RequestStop();

  // The page's handlers of messages 1315 (start) and 1319 (completion).
  int OnPageShown() override;
  int OnMergeDone();

  // MergeDisplay: any thread; carried out on the user-interface thread.
  void SetSourceLabel(const std::u16string& text) override;
  void SetFolderLabel(const std::u16string& text) override;
  void SetItemCountLabel(const std::u16string& text) override;
  void SetSourcesBar(std::int32_t position) override;
  void SetFolderBar(std::int32_t position) override;
  void AppendLog(std::u16string text, std::uint32_t colour) override;

  void OnOpenFolder();
  // Saves the log as HTML (coloured) or plain text, as the file's name or the filter says.
  void OnSaveLog();
  // Writes the log to `path`: HTML when `html`, else plain text. False with `error` on failure.
  bool SaveLog(const QString& path, bool html, QString* error) const;
  // The folder the run wrote into; empty before a run.
  QString TargetFolder() const { return target_folder_; }
  // The program that opens folders (xdg-open unless set) and the notifier used when no tray
  // exists (notify-send unless set; empty for none).
  void SetOpenHandler(const std::string& handler) { open_handler_ = handler; }
  void SetNotifier(const QString& program) { notifier_ = program; }
  // Whether the log's last line is on screen (not scrolled or clipped away).
  bool LastLogLineVisible() const;
  // How many notifications the page has sent (for the window tests).
  int notifications() const { return notifications_; }

  // Shows the password dialog, owned by this page, on the user-interface thread and waits for
  // the answer. Any thread; nothing when the user declines or the page is going away.
  std::optional<std::u16string> AskPassword(const std::u16string& pst_path);
  // The password prompt of the store library for kOwnerWindow: asks the page whose run is in
  // progress, or declines when there is none. Called on the merge worker.
  static std::optional<std::u16string> AskPasswordOfRunningPage(const std::u16string& pst_path);

  const engine::MergeJob& job() const { return job_; }
  const std::vector<std::u16string>& source_list() const { return job_.SourceList; }
  const engine::MergeOptions* options() const { return job_.Options; }
  QTextEdit* log() const { return log_; }
  QLabel* source_label() const { return source_label_; }
  QLabel* folder_label() const { return folder_label_; }
  QLabel* item_count_label() const { return item_count_label_; }
  QProgressBar* sources_bar() const { return sources_bar_; }
  QProgressBar* folder_bar() const { return folder_bar_; }
  QLabel* rate_label() const { return rate_label_; }
  QPushButton* open_folder_button() const { return open_folder_; }
  QPushButton* save_log_button() const { return save_log_; }
  kit::CStaticHeader* header() const { return header_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void AppendLogNow(const QString& text, std::uint32_t colour);
  void SetButtonsForRun(bool running);
  // Places the log, labels, bars and buttons for a client area of `size`.
  void Layout(QSize size);
  void AppendSummary();
  void WriteWindowReport() const;
  void Notify(const QString& text);
  // Worker side: names the target once it is open, and brings the rate up to date.
  void AnnounceTarget();
  void UpdateRate(bool force);
  // Registers the store library's staging observer for this page's run (see the .cpp).
  void RegisterStaging();

  kit::CStaticHeader* header_ = nullptr;
  QTextEdit* log_ = nullptr;
  QLabel* source_label_ = nullptr;
  QLabel* folder_label_ = nullptr;
  QLabel* item_count_label_ = nullptr;
  QProgressBar* sources_bar_ = nullptr;
  QProgressBar* folder_bar_ = nullptr;
  QLabel* rate_label_ = nullptr;
  QPushButton* open_folder_ = nullptr;
  QPushButton* save_log_ = nullptr;
  bool initialized_ = false;
  bool staging_registered_ = false;
  QString target_folder_;
  QElapsedTimer run_clock_;
  std::string open_handler_ = "xdg-open";
  QString notifier_ = QStringLiteral("notify-send");
  int notifications_ = 0;

  // The worker's own progress figures, touched only inside its display calls.
  struct Progress {
    bool announced = false;
    std::vector<std::int64_t> sizes;
    std::int64_t total = 0;
    std::int64_t started = 0;
    bool folder_begun = false;
    std::int32_t sources_bar = 0;
    std::string counter;
    std::int64_t done = 0;
    engine::RateMeter rate;
    std::chrono::steady_clock::time_point last_sample;
    std::chrono::steady_clock::time_point last_shown;
  } progress_;

  // Declared before the job: the job's worker calls through the gate until the job is gone.
  UiCallGate gate_{this};
  engine::MergeJob job_{*this};
};

}  // namespace zorvane::wizard
