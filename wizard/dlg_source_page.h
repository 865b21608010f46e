// CDlgSourcePage: the first wizard page, where the user lists the source PST files.
//
// Sources come from the file-open dialog, the folder dialog, a drop from the file manager or the
// command line. Each file is opened read-only and exclusively once, to refuse files another
// program holds, and then through the store library, to show its kind, store name, size and
// item count, and to refuse what the merge could not read (asking a protected file's password
// here, not halfway through a run). A source that is not a PST file (an mbox, a Maildir...) is
// surveyed instead of opened, on a thread of its own with a cancellable progress dialog, since
// reading a large mbox through takes a while and the window must stay alive meanwhile. The list is
// the grid itself, in merge order (Move Up and Move Down change it); the status page reads it
// through GetSourceFiles when a merge starts. User-interface thread only.
#pragma once

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPushButton>
#include <map>
#include <string>
#include <vector>

#include "kit/read_only_grid.h"
#include "kit/static_header.h"
#include "wizard/source_check.h"
#include "wizard/wizard_page.h"

namespace zorvane::wizard {

class CKXMainSheet;

class CDlgSourcePage : public WizardPage {
  Q_OBJECT

 public:
  // `owner` may be null: such a page refuses every request of the sheet.
  CDlgSourcePage(CKXMainSheet* owner, QWidget* parent);

  // Empties `list`, then appends the path of every row that has one, first row to last.
  void GetSourceFiles(std::vector<std::u16string>& list) const;

  void OnAdd();
  void OnAddFolder();
  void OnMoveUp();
  void OnMoveDown();
  void OnRemove();
  void OnRemoveAll();
  // The page's answer to message 1317: 0 when at least two files are listed.
  int OnValidate();

  // True when `path` names a file already listed (the same file, however it is spelt).
  bool IsListed(const QString& path) const;
  // Opens the file for its size and appends it; reports a file that cannot be opened.
  bool AddFile(const QString& path);
  // Adds each path not yet listed, in order (from a dialog, a drop or the command line).
  void AddPaths(const QStringList& paths);
  // What was learnt of a listed source when it was added; null when it is not listed.
  const SourceInfo* Info(const QString& path) const;

  static constexpr int kColumnPath = 0;
  static constexpr int kColumnSize = 1;
  static constexpr int kColumnKind = 2;
  static constexpr int kColumnStore = 3;
  static constexpr int kColumnItems = 4;

  kit::ReadOnlyGrid* grid() const { return grid_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* remove_button() const { return remove_; }
  QPushButton* remove_all_button() const { return remove_all_; }
  QPushButton* add_folder_button() const { return add_folder_; }
  QPushButton* move_up_button() const { return move_up_; }
  QPushButton* move_down_button() const { return move_down_; }
  kit::CStaticHeader* header() const { return header_; }

 protected:
  int OnPageValidate() override { return OnValidate(); }
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void UpdateButtons();
  // Surveys a mail source on another thread while the window stays alive (see the .cpp);
  // `cancelled` tells whether the user stopped it.
  SourceInfo SurveyOffThread(const QString& path, bool* cancelled);
  void MoveRow(int from, int to);
  void Forget(const QString& path);

  kit::CStaticHeader* header_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* remove_all_ = nullptr;
  QPushButton* add_folder_ = nullptr;
  QPushButton* move_up_ = nullptr;
  QPushButton* move_down_ = nullptr;
  kit::ReadOnlyGrid* grid_ = nullptr;
  std::map<QString, SourceInfo> infos_;
  bool initialized_ = false;
};

}  // namespace zorvane::wizard
