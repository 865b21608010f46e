// The views and the dialogs' look: the steps panel, the locked splitter, the page look, the
// About box and the self-closing start-up dialog.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QSplitterHandle>
#include <QTest>

#include "app/dlg_about.h"
#include "app/dlg_baner.h"
#include "app/dlg_temp.h"
#include "app/kx_left_view.h"
#include "app/useful_splitter.h"
#include "kit/dialog_units.h"
#include "kit/static_header.h"
#include "scripted_dialogs.h"
#include "wizard/dlg_options_page.h"

namespace zorvane::testing {
namespace {

using namespace zorvane::app;     // NOLINT(google-build-using-namespace)
using namespace zorvane::wizard;  // NOLINT(google-build-using-namespace)

// Rows are 25 pixels high and start 50 apart, so 25 empty pixels lie between one step's text and
// the next.
TEST(StepsPanelTest, RowsLieWhereThePanelDrawsThem) {
  const QRect client(0, 0, CKXLeftView::kWidth, 400);
  const int tops[] = {75, 125, 175};
  for (int step = 1; step <= 3; ++step) {
    const QRect row = CKXLeftView::StepTextRect(step, client);
    EXPECT_EQ(row.top(), tops[step - 1]);
    // QRect::bottom() is the last line inside the rectangle, top + height - 1, hence the + 1: step
    // 1 covers 75 to 99 and ends at 100.
    EXPECT_EQ(row.bottom() + 1, tops[step - 1] + 25);
    EXPECT_EQ(row.left(), 4);
    EXPECT_EQ(CKXLeftView::kWidth - (row.right() + 1), 29);
  }
  EXPECT_EQ(CKXLeftView::StepText(1), QStringLiteral("Multiple PST Files Selection"));
  EXPECT_EQ(CKXLeftView::StepText(3), QStringLiteral("Merge Status"));
}

TEST(StepsPanelTest, CurrentStepIsBlueAndTheOthersBlack) {
  CKXLeftView view;
  view.resize(CKXLeftView::kWidth, 400);
  view.SetCurrentStep(2);
  const QImage image = view.grab().toImage();
  // The title band is blue; some pixel of step 2's text is blue, none of step 1's.
  EXPECT_EQ(image.pixelColor(200, 10), QColor(0, 128, 192));
  // Needs one exact match: antialiased edge pixels blend with the background and do not count.
  // Widget coordinates index the image directly, which holds at a device pixel ratio of 1.
  auto has_colour = [&](int step, const QColor& colour) {
    const QRect row = CKXLeftView::StepTextRect(step, view.rect());
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = row.left(); x <= row.right(); ++x)
        if (image.pixelColor(x, y) == colour) return true;
    return false;
  };
  EXPECT_TRUE(has_colour(2, QColor(0, 128, 192)));
  EXPECT_FALSE(has_colour(1, QColor(0, 128, 192)));
  // Shows that step 1's text was drawn at all; an empty row would also pass the check for no blue.
  EXPECT_TRUE(has_colour(1, Qt::black));
}

TEST(StepsPanelTest, BannerSitsNinetyPixelsAboveTheBottomOfATallPanel) {
  CKXLeftView view;
  // Qt delays a hidden widget's resize event until it is shown, so showing first makes both
  // resizes below reach the view at once.
  view.show();
  view.resize(CKXLeftView::kWidth, 351);
  EXPECT_EQ(view.banner()->pos(), QPoint(5, 261));
  const QPoint kept = view.banner()->pos();
  view.resize(CKXLeftView::kWidth, 350);
  // 351 - 90 gives 261 above. The same sum at 350 would give 260, so an unchanged position means
  // the banner is not moved at this height.
  EXPECT_EQ(view.banner()->pos(), kept);
}

TEST(SplitterTest, LockedBarDoesNotMove) {
  CUsefulSplitterWnd splitter;
  splitter.addWidget(new QWidget);
  splitter.addWidget(new QWidget);
  splitter.resize(600, 300);
  splitter.setSizes({255, 341});
  splitter.SetLocked(true);
  splitter.show();
  // Read back after show(), since the splitter may adjust the requested sizes to the room it has.
  const QList<int> before = splitter.sizes();
  // Handle 0 is always hidden in a QSplitter; handle 1 is the bar between the two widgets.
  QSplitterHandle* bar = splitter.handle(1);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(1, 100));
  // Built by hand because a splitter handle ignores moves whose buttons() lacks the left button.
  // Without it the sizes would stay put even on an unlocked bar.
  QMouseEvent move(QEvent::MouseMove, QPointF(80, 100), bar->mapToGlobal(QPointF(80, 100)),
                   Qt::LeftButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(80, 100));
  EXPECT_EQ(splitter.sizes(), before);
  EXPECT_EQ(bar->cursor().shape(), Qt::ArrowCursor);
}

TEST(PageLookTest, WhitePageWithPictureBandAndBoldHeader) {
  CDlgOptionsPage page(nullptr, nullptr);
  page.resize(560, 420);
  const QImage image = page.grab().toImage();
  EXPECT_EQ(image.pixelColor(300, 82), QColor(0, 128, 192));
  EXPECT_EQ(image.pixelColor(300, 80), QColor(Qt::black));  // the band's outline
  EXPECT_EQ(image.pixelColor(550, 300), QColor(Qt::white));
  EXPECT_NE(image.pixelColor(45, 40), QColor(Qt::white));  // the page picture
  EXPECT_TRUE(page.header()->font().bold());
  // pixelSize() is -1 for a font set in points, so this also requires a size given in pixels.
  EXPECT_GE(page.header()->font().pixelSize(), 11);
  // The whole instruction fits its box.
  const QRect needed = page.header()->fontMetrics().boundingRect(
      QRect(0, 0, page.header()->width(), 1000), Qt::TextWordWrap, page.header()->text());
  // The text is wrapped at the header's real width; the 1000 is only spare height, so the result
  // is the height the wrapped text needs.
  EXPECT_LE(needed.height(), page.header()->height());
  EXPECT_LE(page.header()->geometry().bottom(), 80);
  EXPECT_EQ(page.pst_name_edit()->palette().color(QPalette::Base), QColor(Qt::white));
}

TEST(DialogUnitsTest, ConvertWithTheFontsCharacterSize) {
  const kit::DialogUnits units(kit::DialogFont());
  EXPECT_GT(units.base_x(), 3);
  EXPECT_GT(units.base_y(), 8);
  EXPECT_EQ(units.X(4), units.base_x());
  EXPECT_EQ(units.Y(8), units.base_y());
  // Four horizontal units make one base width and eight vertical units one base height: 400 / 4 =
  // 100 and 80 / 8 = 10. Expectations use the measured base, so they hold for whatever font is
  // installed.
  EXPECT_EQ(units.Rect(0, 0, 400, 80), QRect(0, 0, 100 * units.base_x(), 10 * units.base_y()));
}

TEST(AboutBoxTest, ShowsVersionAndAddresses) {
  CDlgAbout about(nullptr);
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Zorvane"));
  EXPECT_EQ(about.product_label()->text(), QStringLiteral("Zorvane"));
  EXPECT_EQ(about.version_label()->text(), QStringLiteral("Version: 16.0"));
  EXPECT_FALSE(about.notice_label()->text().isEmpty());
  EXPECT_TRUE(about.company_link()->text().startsWith(QStringLiteral("https://")));
  EXPECT_EQ(about.company_link()->Target(), about.company_link()->text());
  EXPECT_EQ(about.support_link()->Target(),
            QStringLiteral("mailto:") + about.support_link()->text());
  EXPECT_EQ(about.sales_link()->Target(), QStringLiteral("mailto:") + about.sales_link()->text());
  EXPECT_TRUE(about.support_link()->text().contains(QLatin1Char('@')));
  auto* cancel = about.findChild<QPushButton*>(QStringLiteral("button2"));
  ASSERT_NE(cancel, nullptr);
  about.show();
  // Checked after show(), because children of a dialog not yet shown report themselves invisible
  // anyway.
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_FALSE(about.background_image().isNull());
  EXPECT_EQ(about.background_placement(), kit::KitDialog::kTile);
}

TEST(StartupDialogTest, EndsItselfWithCancelUnseen) {
  QWidget owner;
  owner.show();
  CDlgTemp dialog(&owner);
  // exec() blocks until the dialog finishes and nothing here closes it, so a dialog that did not
  // end itself would hang the test.
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(BannerTest, ShowsTheLogoOnWhite) {
  CDlgBaner banner(nullptr);
  // An image that failed to load would have size 0 x 0, so this covers loading too.
  EXPECT_EQ(banner.background_image().size(), QSize(245, 61));
  EXPECT_EQ(banner.background_color(), QColor(Qt::white));
}

}  // namespace
}  // namespace zorvane::testing
