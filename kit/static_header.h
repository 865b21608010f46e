// The large header text at the top of each wizard page: bold Arial 20 (or the closest
// installed sans-serif), word-wrapped, on the page's background. User-interface thread only.
#pragma once

#include <QLabel>

namespace zorvane::kit {

class CStaticHeader : public QLabel {
  Q_OBJECT

 public:
  explicit CStaticHeader(QWidget* parent = nullptr);
  CStaticHeader(const CStaticHeader&) = delete;
  CStaticHeader& operator=(const CStaticHeader&) = delete;

  void SetHeaderFont();
  void SetText(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Long instructions in a narrow page would be cut off; the font steps down until they fit.
  void FitText();
  bool header_font_ = false;
};

}  // namespace zorvane::kit
