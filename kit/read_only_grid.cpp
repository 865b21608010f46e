#include "kit/read_only_grid.h"

#include <QHeaderView>
#include <algorithm>

namespace zorvane::kit {

ReadOnlyGrid::ReadOnlyGrid(QWidget* parent) : QTableWidget(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAlternatingRowColors(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideMiddle);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setHighlightSections(false);
  setSortingEnabled(true);
  // No column is sorted until the user asks: rows stay in the order they were added.
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void ReadOnlyGrid::InsertColumn(int column, const QString& title, int width) {
  if (column > columnCount()) column = columnCount();
  insertColumn(column);
  setHorizontalHeaderItem(column, new QTableWidgetItem(title));
  setColumnWidth(column, width);
}

int ReadOnlyGrid::AppendRow(const QStringList& texts) {
  // Sorting would move the new row while its cells are being filled.
  const bool sorting = isSortingEnabled();
  setSortingEnabled(false);
  const int row = rowCount();
  insertRow(row);
  QTableWidgetItem* first = nullptr;
  for (int column = 0; column < columnCount() && column < texts.size(); ++column) {
    auto* cell = new QTableWidgetItem(texts[column]);
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    cell->setToolTip(texts[column]);
    setItem(row, column, cell);
    if (!first) first = cell;
  }
  setSortingEnabled(sorting);
  // Re-enabling sorting re-sorts when a column is sorted; the row may have moved.
  return first ? first->row() : row;
}

QString ReadOnlyGrid::Text(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell ? cell->text() : QString();
}

int ReadOnlyGrid::LastSelectedRow() const {
  int last = -1;
  const auto ranges = selectedRanges();
  for (const auto& range : ranges) last = std::max(last, range.bottomRow());
  return last;
}

}  // namespace zorvane::kit
