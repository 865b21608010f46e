// CZorvaneApp: the application object. Start-up enforces one running instance per user, sets
// up the framework's settings under "Zorvane1", makes and shows the main frame and hands over
// to it with message 1313; the About command is its own.
//
// Construct after QApplication, on the main thread, which becomes the user-interface thread.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "platform/instance_lock.h"

namespace zorvane::app {

class CMainFrame;

class CZorvaneApp {
 public:
  // `lock_folder` is where the single-instance lock lives (the user's runtime folder if empty).
  explicit CZorvaneApp(std::string lock_folder = {});
  CZorvaneApp(const CZorvaneApp&) = delete;
  CZorvaneApp& operator=(const CZorvaneApp&) = delete;
  ~CZorvaneApp();

  // Sources to list once the wizard is up; set before InitInstance.
  void SetStartupSources(const QStringList& paths) { startup_sources_ = paths; }
  // True to run the event loop; false to end at once (another instance runs, or no frame).
  bool InitInstance();
  void OnAppAbout();

  CMainFrame* main_frame() const { return frame_.get(); }

 private:
  std::string lock_folder_;
  platform::InstanceLock lock_;
  std::unique_ptr<CMainFrame> frame_;
  QStringList startup_sources_;
};

}  // namespace zorvane::app
