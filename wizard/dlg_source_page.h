// CDlgSourcePage: the first wizard page, where the user lists the source PST files.
//
// Files come from the file-open dialog; each is opened read-only and exclusively once to show
// its size and to refuse files another program holds. The list is the grid itself; the status
// page reads it through GetSourceFiles when a merge starts. User-interface thread only.
#pragma once

#include <QPushButton>
#include <string>
#include <vector>

#include "kit/read_only_grid.h"
#include "kit/static_header.h"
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
  void OnRemove();
  void OnRemoveAll();
  // The page's answer to message 1317: 0 when at least two files are listed.
  int OnValidate();

  // True when `path` names a file already listed (the same file, however it is spelt).
  bool IsListed(const QString& path) const;
  // Opens the file for its size and appends it; reports a file that cannot be opened.
  bool AddFile(const QString& path);

  kit::ReadOnlyGrid* grid() const { return grid_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* remove_button() const { return remove_; }
  QPushButton* remove_all_button() const { return remove_all_; }
  kit::CStaticHeader* header() const { return header_; }

 protected:
  int OnPageValidate() override { return OnValidate(); }
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateButtons();

  kit::CStaticHeader* header_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* remove_all_ = nullptr;
  kit::ReadOnlyGrid* grid_ = nullptr;
  bool initialized_ = false;
};

}  // namespace zorvane::wizard
