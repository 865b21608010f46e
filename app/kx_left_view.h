// CKXLeftView: the steps panel on the left of the main window. A blue title band, the three
// wizard steps with the current one in blue, and the logo banner near the bottom.
// The wizard sheet sets the current step through the StepsPanel interface.
// User-interface thread only.
#pragma once

#include <QWidget>

#include "wizard/steps_panel.h"

namespace zorvane::app {

class CDlgBaner;

class CKXLeftView : public QWidget, public wizard::StepsPanel {
  Q_OBJECT

 public:
  explicit CKXLeftView(QWidget* parent = nullptr);

  void SetCurrentStep(int step) override { current_step_ = step; }
  int CurrentStep() const override { return current_step_; }
  void InvalidatePanel() override { update(); }

  CDlgBaner* banner() const { return banner_; }

  static constexpr int kRowHeight = 25;
  static constexpr int kWidth = 255;
  // The text of step `step` (1 to 3) and where its row lies in a panel of width `width`.
  static QString StepText(int step);
  static QRect StepTextRect(int step, const QRect& client);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int current_step_ = 0;
  CDlgBaner* banner_ = nullptr;
  bool created_ = false;
};

}  // namespace zorvane::app
