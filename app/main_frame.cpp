/*
 * Assembles the main window and routes its commands to the wizard sheet. The constructor builds
 * the bars and the two panes, but the sheet's window appears only when the ready message arrives;
 * until then Back, Next and Stop stay disabled. Menu and toolbar share the same QAction objects,
 * so UpdateCommandStates() changes both at once. It runs on the sheet's StateChanged signal,
 * before a menu opens and again inside each wizard command. Closing is refused during a merge;
 * otherwise the pages are destroyed and the bar state is saved for the next start.
 */
#include "app/main_frame.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>

#include "app/build_settings.h"
#include "app/dlg_temp.h"
#include "app/kx_left_view.h"
#include "app/kx_main_view.h"
#include "app/useful_splitter.h"
#include "kit/desktop_open.h"
#include "kit/settings.h"
#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "res/pictures.h"
#include "res/resource_ids.h"
#include "wizard/dlg_source_page.h"
#include "wizard/dlg_status_page.h"
#include "wizard/kx_main_sheet.h"
#include "wizard/program_messages.h"

namespace zorvane::app {
namespace {

// Toolbar image of each command, in the strip's order.
constexpr int kImageBack = 0, kImageNext = 1, kImageStop = 2, kImageAbout = 3, kImageHelp = 4,
              kImageHome = 5, kImageExit = 6, kNoImage = -1;

// The constructor reads and closeEvent() writes under this prefix, so both must keep using it.
QString SettingsKey() { return QStringLiteral("Workspace/MainFrame"); }

// Room the window manager's frame takes around the window, at most.
constexpr int kFrameAllowance = 8;
constexpr int kTitleAllowance = 40;

}  // namespace

// The order of the steps matters: the colour check sets high_colour_ before MakeAction() reads it,
// and the bars must exist before their saved state is restored and before the command states are
// updated.
CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("mainFrame"));
  setWindowTitle(QString::fromLatin1(build::kProductName));
  setWindowIcon(res::ProgramIcon());
  // The designed size, but never larger than the screen's work area (title bar included), so
  // that a small or high-scale screen still shows the menu and the status bar; centred.
  QSize size(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // A work area of 800 x 480 gives a window of 792 x 440 at offset 4, 0; one of 1366 x 728 keeps
    // 830 x 600 at offset 268, 44. Without a primary screen the designed size is used and no
    // position is set.
    size = size.boundedTo(QSize(area.width() - kFrameAllowance, area.height() - kTitleAllowance));
    move(area.x() + (area.width() - size.width()) / 2,
         area.y() + std::max(0, (area.height() - size.height() - kTitleAllowance) / 2));
  }
  setMinimumSize(320, 240);
  resize(size);
  help_folder_ = QString::fromStdString(platform::ProgramFolder());
  CheckColourDepth();
  CreateBars();
  CreateClient();
  // The framework's own state: bars shown or hidden.
  QSettings settings;
  restoreState(settings.value(SettingsKey() + QStringLiteral("/State")).toByteArray());
  // saveState() covers toolbars and dock widgets but not the status bar, which therefore has its
  // own key, true on a first run. Unchecking the action emits toggled, and that hides the bar.
  action(res::kIdViewStatusBar)
      ->setChecked(settings.value(SettingsKey() + QStringLiteral("/StatusBar"), true).toBool());
  UpdateCommandStates();
}

CMainFrame::~CMainFrame() = default;

// A missing screen counts as 32 bits, so no message appears then. The result decides whether
// MakeAction() loads the extra image for each command.
void CMainFrame::CheckColourDepth() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int depth = screen ? screen->depth() : 32;
  high_colour_ = depth >= 16;
  if (!high_colour_)
    kit::Dialogs().Inform(this, QStringLiteral("You need to set the color quality to 16 bit or "
                                               "higher to see this demo properly"));
}

// The prompt holds the status bar text, a newline and the tooltip: "Stop Merge Process\nStop"
// gives the tooltip "Stop". Without a newline both use the same text. The object name and the
// frame as parent are what action() searches by, so neither can change alone.
QAction* CMainFrame::MakeAction(int command, const QString& text, const QString& prompt,
                                int image) {
  auto* command_action = new QAction(text, this);
  command_action->setObjectName(QStringLiteral("command%1").arg(command));
  command_action->setData(command);
  const QStringList parts = prompt.split(QLatin1Char('\n'));
  command_action->setStatusTip(parts.value(0));
  command_action->setToolTip(parts.value(1, parts.value(0)));
  if (image != kNoImage) {
    QIcon icon;
    icon.addPixmap(res::ToolbarImage(image, 32), QIcon::Normal);
    icon.addPixmap(res::ToolbarImage(image, 16), QIcon::Normal);
    // Active is the mode a tool button uses under the pointer; without this pixmap Qt falls back
    // on the normal ones.
    if (high_colour_) icon.addPixmap(res::ToolbarImage(image, 32, true), QIcon::Active);
    command_action->setIcon(icon);
  }
  return command_action;
}

// Returns null for a command that MakeAction() has not made. Callers here use the result
// unchecked, so they must run after CreateBars() and name only commands created there.
QAction* CMainFrame::action(int command) const {
  return findChild<QAction*>(QStringLiteral("command%1").arg(command), Qt::FindDirectChildrenOnly);
}

void CMainFrame::CreateBars() {
  QAction* back = MakeAction(res::kIdBack, QStringLiteral("Back"),
                             QStringLiteral("Wizard Back\nWizard Back"), kImageBack);
  QAction* next = MakeAction(res::kIdNext, QStringLiteral("Next"),
                             QStringLiteral("Wizard Next\nWizard Next"), kImageNext);
  QAction* stop = MakeAction(res::kIdStop, QStringLiteral("Stop"),
                             QStringLiteral("Stop Merge Process\nStop"), kImageStop);
  QAction* exit = MakeAction(res::kIdAppExit, QStringLiteral("E&xit"),
                             QStringLiteral("Quit the application\nExit"), kImageExit);
  QAction* status =
      MakeAction(res::kIdViewStatusBar, QStringLiteral("&Status Bar"),
                 QStringLiteral("Show or hide the status bar\nToggle StatusBar"), kNoImage);
  QAction* help = MakeAction(res::kIdHelp, QStringLiteral("Help"),
                             QStringLiteral("Open Manual Help\nHelp"), kImageHelp);
  QAction* about = MakeAction(
      res::kIdAppAbout, QStringLiteral("About Zorvane..."),
      QStringLiteral("Display information about software\nAbout Zorvane..."), kImageAbout);
  QAction* home = MakeAction(res::kIdHomePage, QStringLiteral("Home Page"),
                             QStringLiteral("Visit Company Home Page\nHome Page"), kImageHome);
  help->setShortcut(QKeySequence(Qt::Key_F1));
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Qt's default context would limit these keys to times when this window is the active one.
  for (QAction* keyed : {help, exit}) keyed->setShortcutContext(Qt::ApplicationShortcut);
  status->setCheckable(true);
  status->setChecked(true);

  connect(back, &QAction::triggered, this, &CMainFrame::OnBack);
  connect(next, &QAction::triggered, this, &CMainFrame::OnNext);
  connect(stop, &QAction::triggered, this, &CMainFrame::OnStop);
  connect(exit, &QAction::triggered, this, &QWidget::close);
  connect(help, &QAction::triggered, this, &CMainFrame::OnHelp);
  connect(home, &QAction::triggered, this, &CMainFrame::OnHomePage);
  // The handler is looked up at each trigger, so it can be set after construction; while it is
  // unset the command does nothing.
  connect(about, &QAction::triggered, this, [this] {
    if (about_handler_) about_handler_();
  });
  // Connected to toggled rather than triggered, so that setChecked() with the restored setting
  // reaches the bar as well as a click does.
  connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });

  QMenuBar* menus = menuBar();
  QMenu* file = menus->addMenu(QStringLiteral("&File"));
  file->addActions({back, next, stop});
  file->addSeparator();
  file->addAction(exit);
  QMenu* view = menus->addMenu(QStringLiteral("&View"));
  view->addAction(status);
  QMenu* help_menu = menus->addMenu(QStringLiteral("&Help"));
  help_menu->addActions({help, about, home});
  for (QMenu* menu : {file, view, help_menu}) {
    menu->setToolTipsVisible(false);
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  }

  toolbar_ = addToolBar(QStringLiteral("Standard"));
  // saveState() and restoreState() identify a toolbar by its object name, so changing it would
  // orphan the saved state.
  toolbar_->setObjectName(QStringLiteral("toolbar%1").arg(res::kIdrMainFrame));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(32, 32));
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar_->addActions({back, next, stop});
  toolbar_->addSeparator();
  toolbar_->addActions({about, help, home});
  toolbar_->addSeparator();
  toolbar_->addAction(exit);

  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("statusBar%1").arg(res::kIdViewStatusBar));
  bar->setSizeGripEnabled(false);
  message_pane_ = new QLabel(QStringLiteral("Ready"));
  bar->addWidget(message_pane_, 1);
  // The message pane shows a command's prompt while the pointer is over it, else "Ready".
  connect(bar, &QStatusBar::messageChanged, this, [this](const QString& text) {
    message_pane_->setText(text.isEmpty() ? QStringLiteral("Ready") : text);
  });
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
    auto* pane = new QLabel(QString::fromLatin1(indicator));
    pane->setEnabled(false);
    pane->setAlignment(Qt::AlignCenter);
    // Measured from the longest of the three texts, so the panes share one minimum width.
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addPermanentWidget(pane);
  }
}

// Equal minimum and maximum widths pin the left pane at 255 pixels, and the stretch factors send
// all other width to the wizard: 575 pixels at the designed size.
void CMainFrame::CreateClient() {
  splitter_ = new CUsefulSplitterWnd(this);
  left_view_ = new CKXLeftView(splitter_);
  main_view_ = new CKXMainView(splitter_);
  splitter_->addWidget(left_view_);
  splitter_->addWidget(main_view_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  left_view_->setMinimumWidth(CKXLeftView::kWidth);
  left_view_->setMaximumWidth(CKXLeftView::kWidth);
  splitter_->setSizes({CKXLeftView::kWidth, kWidth - CKXLeftView::kWidth});
  // The sheet object is a member of the main view, so it can be wired up here although its window
  // does not exist yet.
  main_view_->sheet().SetStepsPanel(left_view_);
  connect(&main_view_->sheet(), &wizard::CKXMainSheet::StateChanged, this,
          &CMainFrame::UpdateCommandStates);
  splitter_->SetLocked(true);
  setCentralWidget(splitter_);
}

// Non-null once CreateClient() has run, even before the sheet's window is made; code that needs
// the window must also test sheet_created().
wizard::CKXMainSheet* CMainFrame::sheet() const {
  return main_view_ ? &main_view_->sheet() : nullptr;
}

// Without a created sheet all three commands are disabled. Back is also off on page 0, and Next on
// the last page (of three pages, index 2, as 2 + 1 equals the count) or when the wizard's own
// button reads "finish" in any letter case. A merge running on the status page turns both off and
// leaves Stop on.
void CMainFrame::UpdateCommandStates() {
  const wizard::CKXMainSheet* current_sheet =
      main_view_ && main_view_->sheet_created() ? sheet() : nullptr;
  const int page = current_sheet ? current_sheet->current_page() : 0;
  const bool running = current_sheet && current_sheet->IsRunning();
  const bool busy = page == wizard::CKXMainSheet::kStatusPage && running;
  action(res::kIdBack)->setEnabled(current_sheet && page != 0 && !busy);
  action(res::kIdNext)
      ->setEnabled(current_sheet && !busy &&
                   current_sheet->NextCaption().toLower() != QStringLiteral("finish") &&
                   page + 1 != current_sheet->page_count());
  action(res::kIdStop)
      ->setEnabled(current_sheet && running && page == wizard::CKXMainSheet::kStatusPage);
}

// The state is refreshed first because the call may come directly rather than from an enabled
// action. An enabled Back implies a created sheet, so sheet() needs no null test; OnNext() and
// OnStop() rely on the same rule.
void CMainFrame::OnBack() {
  UpdateCommandStates();
  if (!action(res::kIdBack)->isEnabled()) return;
  sheet()->OnBack();
}

void CMainFrame::OnNext() {
  UpdateCommandStates();
  if (!action(res::kIdNext)->isEnabled()) return;
  sheet()->OnNext();
}

void CMainFrame::OnStop() {
  UpdateCommandStates();
  if (!action(res::kIdStop)->isEnabled()) return;
  sheet()->OnStop();
}

void CMainFrame::OnHelp() {
  QString path = QDir(help_folder_).filePath(QString::fromLatin1(build::kHelpFile));
  // An installed program keeps its manual with its other data files.
  const QString installed =
      QDir(help_folder_)
          .filePath(QStringLiteral("../share/zorvane/") + QString::fromLatin1(build::kHelpFile));
  if (!QFileInfo::exists(path) && QFileInfo::exists(installed)) path = installed;
  // An empty folder would make the path relative to the current directory, so it is refused even
  // if a file of that name exists there.
  if (help_folder_.isEmpty() || !QFileInfo::exists(path)) {
    kit::Dialogs().Inform(this,
                          QStringLiteral("Help file not found please reinstall the software."));
    return;
  }
  // Resolves the ".." of the installed path: from /opt/z/bin the manual becomes a file in
  // /opt/z/share/zorvane. The callback below keeps its own copy of this text.
  const QString manual = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  kit::OpenWithDesktopChecked(this, open_handler_, manual, [this, manual](const QString& reason) {
    kit::Dialogs().Warn(this,
                        QStringLiteral("The manual could not be opened:\n%1\n\n%2\n\nOpen the "
                                       "file in a web browser to read it.")
                            .arg(manual, reason));
  });
}

void CMainFrame::OnHomePage() { (void)platform::OpenWithDesktop(build::kHomePage, open_handler_); }

bool CMainFrame::event(QEvent* event) {
  // The sheet must be created before the start-up sources are added, since they go to its source
  // page. Clearing the list afterwards keeps a repeated message from adding them twice, and
  // CreateSheet() does nothing on a second call.
  if (kit::IsMessage(event, wizard::UWM_APP_READY)) {
    if (main_view_) main_view_->CreateSheet();
    CDlgTemp temp(this);
    temp.exec();
    if (!startup_sources_.isEmpty() && sheet() && sheet()->source_page())
      sheet()->source_page()->AddPaths(startup_sources_);
    startup_sources_.clear();
    UpdateCommandStates();
    static_cast<kit::WindowMessage*>(event)->set_result(0);
    return true;
  }
  return QMainWindow::event(event);
}

// The Exit command also arrives here through close(), so one check covers each way of closing the
// window. The running test must return before DestroyPages(), which would otherwise take the pages
// away from a merge in progress.
void CMainFrame::closeEvent(QCloseEvent* event) {
  wizard::CKXMainSheet* current_sheet = main_view_ ? sheet() : nullptr;
  if (current_sheet && current_sheet->IsRunning()) {
    kit::Dialogs().Inform(this, QStringLiteral("Merger process is running. Please stop current "
                                               "process and then close application."));
    event->ignore();
    return;
  }
  // An idle window closes without a question: nothing is lost.
  if (current_sheet) current_sheet->DestroyPages();
  kit::WriteSetting(SettingsKey() + QStringLiteral("/State"), saveState());
  kit::WriteSetting(SettingsKey() + QStringLiteral("/StatusBar"),
                    action(res::kIdViewStatusBar)->isChecked());
  event->accept();
}

}  // namespace zorvane::app
