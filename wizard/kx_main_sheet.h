// CKXMainSheet: the wizard. Shows one of its three pages at a time with the "<<Back",
// "Next>>"/"Finish" and "Stop" buttons, asks a page before leaving it forward, and keeps the
// steps panel in step with the current page.
//
// The sheet object exists with the main view; its window (buttons and pages) is made by Create.
// The main frame drives the same navigation through OnBack, OnNext and OnStop and reads the
// state through the accessors. User-interface thread only.
#pragma once

#include <QPushButton>
#include <memory>

#include "kit/kit_dialog.h"

namespace zorvane::wizard {

class CDlgOptionsPage;
class CDlgSourcePage;
class CDlgStatusPage;
class StepsPanel;

class CKXMainSheet : public kit::KitDialog {
  Q_OBJECT

 public:
  enum Page { kSourcePage = 0, kOptionsPage = 1, kStatusPage = 2 };

  CKXMainSheet();
  ~CKXMainSheet() override;

  // Makes the sheet's window inside `parent`: buttons, the three pages (hidden), then posts
  // message 1314 so the first page shows once the event loop runs.
  void Create(QWidget* parent);
  bool created() const { return initialized_; }

  void SetStepsPanel(StepsPanel* panel) { steps_panel_ = panel; }

  void ShowCurrentPage();
  void LayoutButtons(int cx, int cy);
  void OnBack();
  void OnNext();
  void OnStop();
  void DestroyPages();

  int current_page() const { return current_page_; }
  int shown_page() const { return shown_page_; }
  int page_count() const { return page_count_; }
  QString NextCaption() const;
  // The status page's IsRunning; false when the pages are gone.
  bool IsRunning() const;

  QPushButton* back_button() const { return back_; }
  QPushButton* next_button() const { return next_; }
  QPushButton* stop_button() const { return stop_; }
  CDlgSourcePage* source_page() const { return source_page_.get(); }
  CDlgOptionsPage* options_page() const { return options_page_.get(); }
  CDlgStatusPage* status_page() const { return status_page_.get(); }

  // Pages call this when something the frame's command states depend on has changed.
  void NotifyStateChanged() { emit StateChanged(); }

  static constexpr int kButtonHeight = 30;
  static constexpr int kButtonWidth = 100;
  static constexpr int kButtonGap = 10;
  static constexpr int kTopBandHeight = 5;
  static constexpr int kBottomBandHeight = 50;
  static constexpr int kShowPageDelayMs = 100;

 signals:
  void StateChanged();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Enter presses Next (Finish), the default button; Space presses the focused button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* Page(int index) const;
  void PlacePages();

  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* stop_ = nullptr;
  bool initialized_ = false;
  int current_page_ = 0;
  int shown_page_ = -1;
  int page_count_ = 3;
  bool stop_visible_ = false;
  std::unique_ptr<CDlgSourcePage> source_page_;
  std::unique_ptr<CDlgOptionsPage> options_page_;
  std::unique_ptr<CDlgStatusPage> status_page_;
  StepsPanel* steps_panel_ = nullptr;
};

}  // namespace zorvane::wizard
