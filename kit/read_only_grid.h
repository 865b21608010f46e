// A read-only grid of text rows with a column header that sorts on a click and whose columns
// can be reordered by dragging. Rows are whole-row selectable; no cell is edited in place.
// User-interface thread only.
#pragma once

#include <QTableWidget>

namespace zorvane::kit {

class ReadOnlyGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit ReadOnlyGrid(QWidget* parent = nullptr);
  ReadOnlyGrid(const ReadOnlyGrid&) = delete;
  ReadOnlyGrid& operator=(const ReadOnlyGrid&) = delete;

  void InsertColumn(int column, const QString& title, int width);
  // Appends a row with the given cell texts and returns its index.
  int AppendRow(const QStringList& texts);
  QString Text(int row, int column) const;
  // The selected row furthest down the list, or -1.
  int LastSelectedRow() const;
};

}  // namespace zorvane::kit
