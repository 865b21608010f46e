/*
 * Brings the program up in a fixed order: names and icon, then the instance lock, then the main
 * frame. If the lock is held elsewhere, the user is told and no frame is made.
 */
#include "app/zorvane_app.h"

#include <QApplication>

#include "app/build_settings.h"
#include "app/dlg_about.h"
#include "app/main_frame.h"
#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "res/pictures.h"
#include "wizard/program_messages.h"

namespace zorvane::app {

CZorvaneApp::CZorvaneApp(std::string lock_folder) : lock_folder_(std::move(lock_folder)) {}

// Defined here because unique_ptr needs the complete CMainFrame to delete it. Members die in
// reverse order, so the frame goes before the lock.
CZorvaneApp::~CZorvaneApp() = default;

bool CZorvaneApp::InitInstance() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(build::kSettingsOrganization));
  QCoreApplication::setApplicationName(QString::fromLatin1(build::kProductName));
  QGuiApplication::setApplicationDisplayName(QString::fromLatin1(build::kProductName));
  QGuiApplication::setDesktopFileName(QStringLiteral("zorvane"));
  QGuiApplication::setWindowIcon(res::ProgramIcon());

  // Kept in a member so that it lasts beyond start-up.
  lock_ = platform::InstanceLock::Acquire(build::kInstanceName, lock_folder_);
  if (lock_.state() == platform::InstanceLock::State::kHeldElsewhere) {
    kit::Dialogs().Inform(nullptr, QStringLiteral("Another instance running."));
    return false;
  }

  frame_ = std::make_unique<CMainFrame>();
  // Capturing `this` is sound because this object owns the frame.
  frame_->SetAboutHandler([this] { OnAppAbout(); });
  frame_->SetStartupSources(startup_sources_);
  frame_->show();
  frame_->activateWindow();
  kit::PostWindowMessage(frame_.get(), wizard::UWM_APP_READY);
  return true;
}

void CZorvaneApp::OnAppAbout() {
  CDlgAbout about(frame_.get());
  about.exec();
}

}  // namespace zorvane::app
