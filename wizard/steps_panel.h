// What the wizard sheet needs of the steps panel beside it: the number of the highlighted step
// and a repaint. The main frame's left view implements it. User-interface thread only.
#pragma once

namespace zorvane::wizard {

class StepsPanel {
 public:
  virtual ~StepsPanel() = default;
  // 1 to 3 highlights that step; 0 highlights none.
  virtual void SetCurrentStep(int step) = 0;
  virtual int CurrentStep() const = 0;
  // Repaints the whole panel, background included.
  virtual void InvalidatePanel() = 0;
};

}  // namespace zorvane::wizard
