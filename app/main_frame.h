// CMainFrame: the program's one top-level window, 830 x 600 unless the screen is smaller (then as
// large as the screen's work area allows), centred, resizable, with the menu bar, the toolbar,
// the status bar and the split client area (steps panel and wizard).
// It carries the Back, Next and Stop commands that mirror the wizard's buttons, Help, Home Page,
// About and Exit (F1 and Ctrl+Q), the start-up steps of message 1313 (which list the sources given
// on the command line), and the rule that it does not close while a merge runs.
// User-interface thread only.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>
#include <QToolBar>
#include <functional>
#include <string>

namespace zorvane::wizard {
class CKXMainSheet;
}  // namespace zorvane::wizard

namespace zorvane::app {

class CKXLeftView;
class CKXMainView;
class CUsefulSplitterWnd;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  static constexpr int kWidth = 830;
  static constexpr int kHeight = 600;

  // The About command belongs to the application object, which sets its handler here.
  void SetAboutHandler(std::function<void()> handler) { about_handler_ = std::move(handler); }
  // Where Help looks for the manual (the program's folder unless set) and the program that
  // opens documents and addresses (xdg-open unless set).
  void SetHelpFolder(const QString& folder) { help_folder_ = folder; }
  void SetOpenHandler(const std::string& handler) { open_handler_ = handler; }
  // Sources to list once the wizard is up (from the command line).
  void SetStartupSources(const QStringList& paths) { startup_sources_ = paths; }

  // The enabled state of Back, Next and Stop, brought up to date with the wizard.
  void UpdateCommandStates();

  void OnBack();
  void OnNext();
  void OnStop();
  void OnHelp();
  void OnHomePage();

  QAction* action(int command) const;
  CKXLeftView* left_view() const { return left_view_; }
  CKXMainView* main_view() const { return main_view_; }
  wizard::CKXMainSheet* sheet() const;
  CUsefulSplitterWnd* splitter() const { return splitter_; }
  QToolBar* toolbar() const { return toolbar_; }
  // The text and status prompt of the last message shown in the status bar's first pane.
  QLabel* message_pane() const { return message_pane_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateBars();
  void CreateClient();
  void CheckColourDepth();
  QAction* MakeAction(int command, const QString& text, const QString& prompt, int image);

  CUsefulSplitterWnd* splitter_ = nullptr;
  CKXLeftView* left_view_ = nullptr;
  CKXMainView* main_view_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QLabel* message_pane_ = nullptr;
  bool high_colour_ = true;
  std::function<void()> about_handler_;
  QString help_folder_;
  std::string open_handler_ = "xdg-open";
  QStringList startup_sources_;
};

}  // namespace zorvane::app
