/*
 * Lets the user edit the advanced choices and see their effect in a dry run before merging.
 * AdvancedDialog fills its widgets from the given choices and reads them back through Choices and
 * Password, with Check standing in front of both OK and Preview. A preview applies the choices to
 * a copy of the base options and passes it with the source paths to PreviewDialog, which starts a
 * merge job in its constructor. Log lines, source labels and the job's completion reach its table
 * as queued calls, and the final report then fills in the totals. The job uses members of the
 * dialog, so the dialog waits for it before it goes.
 */
#include "wizard/advanced_dialog.h"

#include <unistd.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>

#include "engine/transfer_rate.h"
#include "kit/user_dialogs.h"

namespace zorvane::wizard {
namespace {

// `wanted`, but never larger than the work area of the screen the dialog shows on.
void ResizeWithinScreen(QWidget* dialog, QSize wanted) {
  // The dialog is not shown yet, so its parent's window tells which screen it will be on. A work
  // area of 1366 x 768 allows at most 1350 x 720.
  const QWidget* anchor = dialog->parentWidget() ? dialog->parentWidget()->window() : dialog;
  if (const QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    // Room for the window manager's title bar and borders.
    wanted = wanted.boundedTo(QSize(area.width() - 16, area.height() - 48));
  }
  dialog->resize(wanted);
}

// The index ties each entry to the check box of the same index in kinds_; the constructor and
// Choices both go through this table, so entries can be reordered here alone.
constexpr struct {
  std::uint32_t bit;
  const char* text;
} kKindBoxes[6] = {
    {engine::ItemKindMail, "&Mail"},         {engine::ItemKindContacts, "&Contacts"},
    {engine::ItemKindCalendar, "C&alendar"}, {engine::ItemKindTasks, "&Tasks"},
    {engine::ItemKindNotes, "&Notes"},       {engine::ItemKindJournal, "&Journal"},
};

// The key a folder path is matched by, as the merge matches excluded folders: each name trimmed,
// A-Z letter case ignored.
QString FolderKey(const QString& path) {
  // "/Inbox/ Work " gives "inbox/work". A path of slashes alone gives an empty key, which
  // FillFolders skips.
  QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (QString& name : names) name = name.trimmed().toLower();
  return names.join(QLatin1Char('/'));
}

// Canonical paths see through symbolic links and "..". They are empty for a file that does not
// exist, hence the test: two missing files must not count as the same one.
bool SameFile(const QString& a, const QString& b) {
  const QString left = QFileInfo(a).canonicalFilePath();
  const QString right = QFileInfo(b).canonicalFilePath();
  return !left.isEmpty() && left == right;
}

QString Number(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

}  // namespace

// Builds the widgets, connects them and only then loads `choices` into them. The sources are kept
// for the folder tree, the check of the file to add to and the preview; `base` holds the options a
// preview starts from.
AdvancedDialog::AdvancedDialog(const AdvancedChoices& choices, std::vector<SourceTree> sources,
                               engine::MergeOptions base, QWidget* parent)
    : QDialog(parent), sources_(std::move(sources)), base_(std::move(base)) {
  setObjectName(QStringLiteral("advancedDialog"));
  setWindowTitle(QStringLiteral("Advanced Options"));
  auto* outer = new QVBoxLayout(this);
  // The dialog's content scrolls on a screen too small for it.
  auto* scroll = new QScrollArea(this);
  // Without this the content would keep its own size instead of filling the dialog as it grows.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  auto* copying = new QGroupBox(QStringLiteral("What is copied"), content);
  auto* copy_grid = new QGridLayout(copying);
  skip_duplicates_ =
      new QCheckBox(QStringLiteral("&Skip duplicates (items already in their target folder)"));
  copy_grid->addWidget(skip_duplicates_, 0, 0, 1, 3);
  use_after_ = new QCheckBox(QStringLiteral("Only items &from"));
  // These days show until the user picks others or `choices` brings its own. The end day is not
  // included in the window, so tomorrow lets today's items in.
  after_ = new QDateEdit(QDate::currentDate().addYears(-1));
  use_before_ = new QCheckBox(QStringLiteral("Only items &before"));
  before_ = new QDateEdit(QDate::currentDate().addDays(1));
  for (QDateEdit* day : {after_, before_}) {
    day->setCalendarPopup(true);
    day->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  }
  copy_grid->addWidget(use_after_, 1, 0);
  copy_grid->addWidget(after_, 1, 1);
  copy_grid->addWidget(use_before_, 2, 0);
  copy_grid->addWidget(before_, 2, 1);
  copy_grid->addWidget(new QLabel(QStringLiteral("(days in UTC; appointments by their start)")), 1,
                       2, 2, 1);
  auto* kinds_row = new QHBoxLayout;
  kinds_row->addWidget(new QLabel(QStringLiteral("Kinds of item:")));
  for (int index = 0; index < 6; ++index) {
    kinds_[index] = new QCheckBox(QString::fromLatin1(kKindBoxes[index].text));
    kinds_row->addWidget(kinds_[index]);
  }
  kinds_row->addStretch(1);
  copy_grid->addLayout(kinds_row, 3, 0, 1, 3);
  copy_grid->setColumnStretch(2, 1);
  column->addWidget(copying);

  auto* leave_out =
      new QGroupBox(QStringLiteral("Folders to leave out (with their subfolders)"), content);
  auto* leave_layout = new QVBoxLayout(leave_out);
  folders_ = new QTreeWidget;
  folders_->setObjectName(QStringLiteral("excludedFolders"));
  folders_->setHeaderLabels({QStringLiteral("Folder"), QStringLiteral("Items")});
  folders_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  folders_->header()->setStretchLastSection(false);
  folders_->setMinimumHeight(120);
  leave_layout->addWidget(folders_);
  column->addWidget(leave_out, 1);

  auto* target = new QGroupBox(QStringLiteral("The new PST file"), content);
  auto* target_grid = new QGridLayout(target);
  limit_size_ = new QCheckBox(QStringLiteral("S&plit it into files of at most"));
  max_size_ = new QSpinBox;
  // The same range that AdvancedChoices::Load clamps the stored value to.
  max_size_->setRange(1, 1024);
  max_size_->setSuffix(QStringLiteral(" GB"));
  target_grid->addWidget(limit_size_, 0, 0);
  target_grid->addWidget(max_size_, 0, 1);
  target_grid->addWidget(new QLabel(QStringLiteral("Outlook's usual limit is 50 GB")), 0, 2, 1, 2);
  protect_ = new QCheckBox(QStringLiteral("Pr&otect the new file with a password"));
  target_grid->addWidget(protect_, 1, 0, 1, 4);
  password_ = new QLineEdit;
  confirm_ = new QLineEdit;
  for (QLineEdit* edit : {password_, confirm_}) {
    edit->setEchoMode(QLineEdit::Password);
    // Typed characters go straight into the field, not through an input method's composition.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
  }
  target_grid->addWidget(new QLabel(QStringLiteral("Password:")), 2, 0);
  target_grid->addWidget(password_, 2, 1, 1, 3);
  target_grid->addWidget(new QLabel(QStringLiteral("Confirm:")), 3, 0);
  target_grid->addWidget(confirm_, 3, 1, 1, 3);
  auto* note = new QLabel(QStringLiteral(
      "A PST password keeps Outlook from opening the file without it; it does not encrypt it."));
  note->setWordWrap(true);
  target_grid->addWidget(note, 4, 0, 1, 4);
  use_into_ = new QCheckBox(QStringLiteral("&Add to an existing PST file instead"));
  into_ = new QLineEdit;
  // A path gets here only from the file chooser or from the choices passed in, never by typing.
  into_->setReadOnly(true);
  choose_into_ = new QPushButton(QStringLiteral("C&hoose..."));
  // Push buttons in a dialog are auto-default, so Enter could open the file chooser instead of
  // pressing OK.
  choose_into_->setAutoDefault(false);
  target_grid->addWidget(use_into_, 5, 0, 1, 4);
  target_grid->addWidget(into_, 6, 0, 1, 3);
  target_grid->addWidget(choose_into_, 6, 3);
  target_grid->setColumnStretch(2, 1);
  column->addWidget(target);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  preview_ = buttons->addButton(QStringLiteral("&Preview..."), QDialogButtonBox::ActionRole);
  preview_->setAutoDefault(false);
  outer->addWidget(buttons);
  // accept is virtual, so OK reaches the override below and its Check.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(preview_, &QPushButton::clicked, this, &AdvancedDialog::OnPreview);
  connect(choose_into_, &QPushButton::clicked, this, &AdvancedDialog::OnChooseInto);
  // These are the boxes whose ticks UpdateStates reads; a new one that governs other widgets
  // belongs in this list too.
  for (QCheckBox* box : {limit_size_, use_after_, use_before_, use_into_, protect_})
    connect(box, &QCheckBox::toggled, this, &AdvancedDialog::UpdateStates);

  // setChecked emits toggled only when the state changes, so boxes that stay unticked would leave
  // their fields enabled; the UpdateStates call after the loading covers them.
  skip_duplicates_->setChecked(choices.skip_duplicates);
  limit_size_->setChecked(choices.limit_size);
  max_size_->setValue(choices.max_size_gb);
  use_after_->setChecked(choices.after.isValid());
  if (choices.after.isValid()) after_->setDate(choices.after);
  use_before_->setChecked(choices.before.isValid());
  if (choices.before.isValid()) before_->setDate(choices.before);
  // Zero means every kind and is shown as all six boxes ticked; Choices turns six ticks back into
  // zero.
  for (int index = 0; index < 6; ++index)
    kinds_[index]->setChecked(choices.only_kinds == 0 ||
                              (choices.only_kinds & kKindBoxes[index].bit) != 0);
  use_into_->setChecked(!choices.into_path.isEmpty());
  into_->setText(choices.into_path);
  protect_->setChecked(choices.protect);
  FillFolders(choices.excluded_folders);
  UpdateStates();
  // As tall as its content, when the screen has the room.
  ResizeWithinScreen(this, QSize(std::max(640, content->sizeHint().width() + 40),
                                 content->sizeHint().height() + buttons->sizeHint().height() + 40));
}

// Joins the folder lists of the sources into one tree, one row per folder key. "Inbox" with 120
// items in one source and "inbox" with 30 in another become a single row showing 150, spelled as
// it was first met. A folder is nested only under a parent already in the map, so a source has to
// list parents before their subfolders; otherwise the subfolder becomes a top-level row.
void AdvancedDialog::FillFolders(const QStringList& excluded) {
  std::map<QString, QTreeWidgetItem*> items;  // by folder key
  QStringList wanted;
  for (const QString& path : excluded) wanted << FolderKey(path);
  for (const SourceTree& source : sources_) {
    for (const SourceFolder& folder : source.folders) {
      const QString key = FolderKey(folder.path);
      if (key.isEmpty()) continue;
      if (const auto known = items.find(key); known != items.end()) {
        QTreeWidgetItem* item = known->second;
        // The plain count is kept as data beside the text, because the text has the locale's digit
        // grouping and could not simply be added to.
        item->setData(1, Qt::UserRole, item->data(1, Qt::UserRole).toLongLong() + folder.items);
        item->setText(1, Number(item->data(1, Qt::UserRole).toLongLong()));
        continue;
      }
      // For "inbox/work" the cut is at 5 and the parent key is "inbox"; a key without a slash
      // gives -1 and a top-level row.
      const int cut = key.lastIndexOf(QLatin1Char('/'));
      QTreeWidgetItem* parent = cut < 0                           ? nullptr
                                : items.count(key.left(cut)) != 0 ? items[key.left(cut)]
                                                                  : nullptr;
      const QString name = folder.path.section(QLatin1Char('/'), -1);
      auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(folders_);
      item->setText(0, name);
      // The row shows only the last name, so the full path is stored for Choices to read back.
      item->setData(0, Qt::UserRole, folder.path);
      item->setData(1, Qt::UserRole, static_cast<qlonglong>(folder.items));
      item->setText(1, Number(folder.items));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // Compared by key, so a saved path still matches when its letter case differs. Ticking a
      // folder does not tick the rows below it.
      item->setCheckState(0, wanted.contains(key) ? Qt::Checked : Qt::Unchecked);
      items[key] = item;
    }
  }
  // A folder left out before that no source lists now stays a choice the user can see.
  for (const QString& path : excluded) {
    if (items.count(FolderKey(path)) != 0) continue;
    auto* item = new QTreeWidgetItem(folders_);
    item->setText(0, path);
    item->setData(0, Qt::UserRole, path);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    // Entering the key keeps a second spelling of the same path in `excluded` from adding another
    // row.
    items[FolderKey(path)] = item;
  }
  // Opens the top-level rows only, so two levels are visible at first.
  folders_->expandToDepth(0);
  folders_->resizeColumnToContents(1);
}

// Enables only the fields that count under the present ticks. It does not untick anything: a limit
// or password tick returns to use when adding to an existing file is switched off again. Code that
// reads the boxes must therefore allow for a tick on a disabled box.
void AdvancedDialog::UpdateStates() {
  const bool into = use_into_->isChecked();
  max_size_->setEnabled(limit_size_->isChecked() && !into);
  limit_size_->setEnabled(!into);
  after_->setEnabled(use_after_->isChecked());
  before_->setEnabled(use_before_->isChecked());
  into_->setEnabled(into);
  choose_into_->setEnabled(into);
  protect_->setEnabled(!into);
  password_->setEnabled(protect_->isChecked() && !into);
  confirm_->setEnabled(protect_->isChecked() && !into);
}

AdvancedChoices AdvancedDialog::Choices() const {
  AdvancedChoices choices;
  choices.skip_duplicates = skip_duplicates_->isChecked();
  // Taken as ticked even while adding to an existing file; ApplyTo and Summary ignore it in that
  // case.
  choices.limit_size = limit_size_->isChecked();
  choices.max_size_gb = max_size_->value();
  if (use_after_->isChecked()) choices.after = after_->date();
  if (use_before_->isChecked()) choices.before = before_->date();
  std::uint32_t kinds = 0;
  bool every = true;
  for (int index = 0; index < 6; ++index) {
    if (kinds_[index]->isChecked())
      kinds |= kKindBoxes[index].bit;
    else
      every = false;
  }
  // No tick at all would also give zero and so mean every kind. Check refuses that state, so it
  // has to run before the choices are used.
  choices.only_kinds = every ? 0 : kinds;
  // Visits ticked rows at any depth, collapsed ones included, so a ticked subfolder is listed
  // beside its ticked parent.
  for (QTreeWidgetItemIterator it(folders_, QTreeWidgetItemIterator::Checked); *it; ++it)
    choices.excluded_folders << (*it)->data(0, Qt::UserRole).toString();
  if (use_into_->isChecked()) choices.into_path = into_->text();
  choices.protect = protect_->isChecked() && !use_into_->isChecked();
  return choices;
}

// Follows the same condition as `protect` in Choices, so text left in a disabled field is not
// handed on.
std::u16string AdvancedDialog::Password() const {
  return protect_->isChecked() && !use_into_->isChecked() ? password_->text().toStdU16String()
                                                          : std::u16string();
}

// Returns an empty string when the file can be added to, otherwise the message to show. The tests
// run from the most basic to the most particular, so the user hears that a file is missing before
// hearing about its format or permissions.
QString AdvancedDialog::IntoProblem(const QString& path, const std::vector<SourceTree>& sources) {
  const QFileInfo info(path);
  // exists() follows symbolic links, so a link whose target has gone is reported as missing.
  if (!info.exists()) return QStringLiteral("There is no PST file to add to: %1").arg(path);
  if (info.isDir()) return QStringLiteral("This is a folder, not a PST file: %1").arg(path);
  // Catches what is neither folder nor file, such as a pipe or a device.
  if (!info.isFile()) return QStringLiteral("This is not a regular file: %1").arg(path);
  const QString kind = SourceKindText(path);
  // The bare text "Outlook PST" is refused as well; the kind has to say more after those words to
  // pass.
  if (!kind.startsWith(QLatin1String("Outlook PST")) || kind == QLatin1String("Outlook PST")) {
    return QStringLiteral("This is not a PST file: %1").arg(path);
  }
  if (kind.contains(QLatin1String("ANSI"))) {
    return QStringLiteral(
               "An ANSI PST file (the format of Outlook 97 to 2002) cannot be added "
               "to: %1")
        .arg(path);
  }
  // Adding needs both reading and writing, so lacking either one is enough to refuse.
  if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
    return QStringLiteral("You have no permission to write to %1").arg(path);
  // SameFile resolves links, so a source reached by another path is caught too. Merging a file
  // into itself is thereby ruled out.
  for (const SourceTree& source : sources)
    if (SameFile(path, source.path))
      return QStringLiteral("The PST file to add to is also a source: %1").arg(path);
  return {};
}

// Cancelling the chooser or picking an unusable file leaves the earlier path in place.
void AdvancedDialog::OnChooseInto() {
  const std::optional<QString> chosen = kit::Dialogs().ChooseExistingPst(this);
  if (!chosen) return;
  if (const QString problem = IntoProblem(*chosen, sources_); !problem.isEmpty()) {
    kit::Dialogs().Warn(this, problem);
    return;
  }
  into_->setText(*chosen);
}

// Shows the first problem found and returns false; true means that Choices and Password can be
// used. The dialog's fields are left as they are either way.
bool AdvancedDialog::Check() {
  const auto refuse = [this](const QString& text) {
    kit::Dialogs().Warn(this, text);
    return false;
  };
  // The first day is included and the last is not, so equal days would leave an empty window. From
  // 2024-01-01 before 2024-01-02 is the shortest that passes, one day.
  if (use_after_->isChecked() && use_before_->isChecked() && after_->date() >= before_->date())
    return refuse(
        QStringLiteral("The first day must be earlier than the day before which items "
                       "are taken."));
  bool any_kind = false;
  for (QCheckBox* box : kinds_) any_kind = any_kind || box->isChecked();
  if (!any_kind) return refuse(QStringLiteral("Please choose at least one kind of item."));
  if (use_into_->isChecked()) {
    if (into_->text().isEmpty())
      return refuse(QStringLiteral("Please choose the PST file to add to."));
    // Tested again although OnChooseInto did so: the file may have changed since, and a path that
    // came with the choices never went through the chooser.
    if (const QString problem = IntoProblem(into_->text(), sources_); !problem.isEmpty())
      return refuse(problem);
  }
  // The password fields count only for a new file, so a mismatch left in them does not block
  // adding to an existing one.
  if (protect_->isChecked() && !use_into_->isChecked()) {
    if (password_->text().isEmpty())
      return refuse(QStringLiteral("Please enter the password for the new PST file."));
    if (password_->text() != confirm_->text())
      return refuse(QStringLiteral("The two passwords are not the same."));
  }
  return true;
}

// When Check refuses, the dialog stays open with everything the user entered.
void AdvancedDialog::accept() {
  if (Check()) QDialog::accept();
}

// Works on a copy of base_, so previews can be repeated with other choices without one leaving
// traces in the next.
void AdvancedDialog::OnPreview() {
  if (!Check()) return;
  engine::MergeOptions options = base_;
  Choices().ApplyTo(options, Password());
  std::vector<std::u16string> paths;
  for (const SourceTree& source : sources_) paths.push_back(source.path.toStdU16String());
  if (paths.empty()) {
    kit::Dialogs().Inform(this, QStringLiteral("Please add at least two PST files"));
    return;
  }
  // exec returns when the preview is closed, and the object's destructor then ends its job before
  // this method returns.
  PreviewDialog preview(std::move(paths), std::move(options), this);
  preview.exec();
}

// ------------------------------------------------------------------------------------------------

PreviewDialog::PreviewDialog(std::vector<std::u16string> sources, engine::MergeOptions options,
                             QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("previewDialog"));
  setWindowTitle(QStringLiteral("Preview"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      QStringLiteral("What the merge would copy, per source and folder. Nothing is written."));
  intro->setWordWrap(true);
  layout->addWidget(intro);
  table_ = new QTreeWidget;
  table_->setObjectName(QStringLiteral("previewTable"));
  table_->setHeaderLabels({QStringLiteral("Source / Folder"), QStringLiteral("To copy"),
                           QStringLiteral("Of"), QStringLiteral("Filtered"),
                           QStringLiteral("Duplicates")});
  table_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->header()->setStretchLastSection(false);
  layout->addWidget(table_, 1);
  status_ = new QLabel(QStringLiteral("Reading the sources..."));
  status_->setWordWrap(true);
  layout->addWidget(status_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  ResizeWithinScreen(this, QSize(720, 480));

  // Set after ApplyTo, which clears the flag; without it the job would be a real merge. The job is
  // given a pointer to options_, so that member must stay in place for as long as the job runs.
  options_.DryRun = true;
  job_.Options = &options_;
  job_.SourceList = std::move(sources);
  // Protected sources answer with the passwords given when they were added.
  job_.OwnerWindow = kSourceCheckOwnerWindow;
  // The queued call moves the work to the dialog's own thread, where widgets may be touched.
  // OnDone also waits for the job, which could not end while still inside its own callback.
  job_.SetCompletionCallback([this](engine::MergeJob&) {
    QMetaObject::invokeMethod(
        this, [this] { OnDone(); }, Qt::QueuedConnection);
  });
  // OnDone is not counted on when the job fails to start, so finished_ is set here.
  if (!job_.Start()) {
    status_->setText(QStringLiteral("The preview could not be started."));
    finished_ = true;
  }
}

// The job points at options_ and its callback holds `this`, so it must have ended before the
// members are destroyed. Asking it to stop first shortens the wait.
PreviewDialog::~PreviewDialog() {
  job_.RequestStop();
  job_.Wait();
}

// Close and Escape both come here. It only asks the job to stop, so the window closes without
// delay; the destructor does the waiting.
void PreviewDialog::reject() {
  job_.RequestStop();
  QDialog::reject();
}

// The text is copied into a QString first, since the reference need not outlive this call while
// the queued lambda runs later. Queued calls posted from one thread arrive in order, so a source's
// row is there before the lines that follow it.
void PreviewDialog::SetSourceLabel(const std::u16string& text) {
  const QString path = QString::fromStdU16String(text);
  QMetaObject::invokeMethod(
      this,
      [this, path] {
        // The row's text is the source as given; OnDone finds the row again by comparing it with
        // the report's path.
        source_row_ = new QTreeWidgetItem(table_, {path});
        source_row_->setExpanded(true);
        // Count lines that come before the new source's first folder must not land in the last
        // folder of the previous one.
        folder_row_ = nullptr;
      },
      Qt::QueuedConnection);
}

// Nothing to do: the folder rows come from the log's own start lines in OnLine.
void PreviewDialog::SetFolderLabel(const std::u16string&) {}

// Leading line breaks are removed because OnLine compares the start of the line: "\r\nItems
// Filtered : 3" would otherwise match no prefix.
void PreviewDialog::AppendLog(std::u16string text, std::uint32_t colour) {
  QString line = QString::fromStdU16String(text);
  while (line.startsWith(QLatin1Char('\n')) || line.startsWith(QLatin1Char('\r')))
    line.remove(0, 1);
  QMetaObject::invokeMethod(
      this, [this, line, colour] { OnLine(line, colour); }, Qt::QueuedConnection);
}

// Builds the rows from the wording of the merge log, so the prefixes below must match the engine's
// text to the letter, spaces included; a changed wording would leave cells empty without any
// error. Lines that match nothing are dropped unless they are red.
void PreviewDialog::OnLine(const QString& line, std::uint32_t colour) {
  // The first word after the prefix: "Items To Copy : 12 of 40" gives "12".
  const auto value = [&line](const QString& prefix) {
    return line.mid(prefix.size()).section(QLatin1Char(' '), 0, 0);
  };
  static const QString kStart = QStringLiteral("Process Start Folder : ");
  static const QString kExcluded = QStringLiteral("Folder Excluded : ");
  static const QString kToCopy = QStringLiteral("Items To Copy : ");
  static const QString kFiltered = QStringLiteral("Items Filtered : ");
  static const QString kDuplicates = QStringLiteral("Duplicates Skipped : ");
  // Null until the first source label arrives; the tests below rely on that.
  QTreeWidgetItem* under = source_row_;
  if (line.startsWith(kStart) && under) {
    // Becomes the row that the following count lines fill in.
    folder_row_ = new QTreeWidgetItem(under, {line.mid(kStart.size())});
  } else if (line.startsWith(kExcluded) && under) {
    // folder_row_ is left alone, as an excluded folder's row takes no counts.
    auto* row =
        new QTreeWidgetItem(under, {line.mid(kExcluded.size()), QStringLiteral("left out")});
    row->setForeground(0, Qt::gray);
  } else if (line.startsWith(kToCopy) && folder_row_) {
    folder_row_->setText(1, value(kToCopy));
    // Takes what follows the last " of ", so "12 of 40" gives "40".
    folder_row_->setText(2, line.section(QStringLiteral(" of "), -1));
  } else if (line.startsWith(kFiltered) && folder_row_) {
    folder_row_->setText(3, value(kFiltered));
  } else if (line.startsWith(kDuplicates) && folder_row_) {
    folder_row_->setText(4, value(kDuplicates));
  } else if (colour == engine::kLogRed) {
    // Red lines go under the current source, or to the top level when no source has been named
    // yet.
    auto* row = under ? new QTreeWidgetItem(under, {line}) : new QTreeWidgetItem(table_, {line});
    row->setForeground(
        0, QColor(engine::RedOf(colour), engine::GreenOf(colour), engine::BlueOf(colour)));
  }
}

// Runs on the dialog's thread once the job has announced its end. Waiting first makes sure the job
// is finished with the report before it is read here.
void PreviewDialog::OnDone() {
  job_.Wait();
  finished_ = true;
  const engine::MergeReport& report = job_.Report();
  for (int index = 0; index < table_->topLevelItemCount(); ++index) {
    QTreeWidgetItem* row = table_->topLevelItem(index);
    for (const engine::SourceReport& source : report.Sources) {
      // Top-level rows made from red log lines equal no source path and so keep their empty cells.
      if (QString::fromStdU16String(source.Path) != row->text(0)) continue;
      // The "Of" column, 2, stays empty on source rows; only folder rows fill it.
      row->setText(1, Number(source.ItemsToCopy));
      row->setText(3, Number(source.ItemsFiltered));
      row->setText(4, Number(source.DuplicatesSkipped));
    }
  }
  // Column 0 is left out because it stretches over the remaining width.
  for (int column = 1; column < 5; ++column) table_->resizeColumnToContents(column);
  // All the values go into a single arg call, which replaces the markers in one pass; with chained
  // calls, a "%2" inside the completion text would be taken for a marker.
  status_->setText(
      QStringLiteral("%1\nIn all: %2 items to copy (%3 in the sources), %4 filtered, "
                     "%5 duplicates skipped.")
          .arg(QString::fromStdU16String(job_.CompletionText()), Number(report.ItemsToCopy()),
               QString::fromStdString(
                   engine::FormatBytes(static_cast<std::int64_t>(report.BytesToCopy()))),
               Number(report.ItemsFiltered()), Number(report.DuplicatesSkipped())));
}

}  // namespace zorvane::wizard
