/*
 * Drives a three-page wizard from one index: Back, Next and Finish change current_page_, and
 * ShowCurrentPage then brings pages, captions, buttons and steps panel in line with it. Create
 * must run first, because navigation has no widgets to work on before then; it posts the message
 * that shows the first page. Pages take part through messages: sent ones are answered before the
 * index moves, while the posted one arrives after the page change is complete. shown_page_
 * remembers what is on screen, so showing the same page twice does no work beyond the steps panel.
 */
#include "wizard/kx_main_sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>

#include "kit/dlg_custum.h"
#include "kit/user_dialogs.h"
#include "kit/window_message.h"
#include "res/resource_ids.h"
#include "wizard/dlg_options_page.h"
#include "wizard/dlg_source_page.h"
#include "wizard/dlg_status_page.h"
#include "wizard/program_messages.h"
#include "wizard/steps_panel.h"

namespace zorvane::wizard {

CKXMainSheet::CKXMainSheet() : kit::KitDialog(Style::kChild, nullptr) {
  setObjectName(QStringLiteral("sheet%1").arg(res::kIddMainSheet));
  hide();
}

CKXMainSheet::~CKXMainSheet() { DestroyPages(); }

void CKXMainSheet::Create(QWidget* parent) {
  if (initialized_) return;
  setParent(parent, Qt::Widget);
  resize(units().X(404), units().Y(272));
  SetBackgroundColor(Qt::white);

  // Alt with the underlined letter presses a button; Enter presses Next (Finish).
  back_ = AddPushButton(res::kIdcBack, QStringLiteral("<<&Back"), units().Rect(176, 251, 50, 14));
  next_ = AddPushButton(res::kIdcNext, QStringLiteral("&Next>>"), units().Rect(265, 251, 50, 14));
  stop_ = AddPushButton(res::kIdcStop, QStringLiteral("&Stop"), units().Rect(347, 251, 50, 14));
  connect(back_, &QPushButton::clicked, this, &CKXMainSheet::OnBack);
  connect(next_, &QPushButton::clicked, this, &CKXMainSheet::OnNext);
  connect(stop_, &QPushButton::clicked, this, &CKXMainSheet::OnStop);

  source_page_ = std::make_unique<CDlgSourcePage>(this, this);
  options_page_ = std::make_unique<CDlgOptionsPage>(this, this);
  status_page_ = std::make_unique<CDlgStatusPage>(this, this);
  for (int index = 0; index < page_count_; ++index) Page(index)->hide();

  // Tab reaches the page's controls first, then the buttons from left to right.
  next_->setDefault(true);
  setTabOrder(back_, next_);
  setTabOrder(next_, stop_);
  // Resize events are ignored until this is set, since they need the buttons and pages; the
  // placing for the size chosen above is therefore done by hand below.
  initialized_ = true;
  PlacePages();
  LayoutButtons(0, 0);
  show();
  kit::PostWindowMessage(this, UWM_SHOW_PAGE, kSourcePage);
}

QWidget* CKXMainSheet::Page(int index) const {
  switch (index) {
    case kSourcePage:
      return source_page_.get();
    case kOptionsPage:
      return options_page_.get();
    case kStatusPage:
      return status_page_.get();
    default:
      return nullptr;
  }
}

// Strips the mnemonic mark, so "F&inish" reads "Finish"; OnNext relies on this to tell the last
// page's button from an ordinary Next. Empty before Create.
QString CKXMainSheet::NextCaption() const {
  return next_ ? QString(next_->text()).remove(QLatin1Char('&')) : QString();
}

bool CKXMainSheet::IsRunning() const { return status_page_ && status_page_->IsRunning(); }

bool CKXMainSheet::event(QEvent* event) {
  if (kit::IsMessage(event, UWM_SHOW_PAGE)) {
    auto* message = static_cast<kit::WindowMessage*>(event);
    // A page of -1 is refused with 1, leaving the current page as it is.
    if (message->wparam() == -1) {
      message->set_result(1);
      return true;
    }
    // Lets the frame finish painting before the first page appears.
    QThread::msleep(kShowPageDelayMs);
    current_page_ = static_cast<int>(message->wparam());
    ShowCurrentPage();
    message->set_result(0);
    return true;
  }
  return kit::KitDialog::event(event);
}

void CKXMainSheet::ShowCurrentPage() {
  if (steps_panel_) steps_panel_->SetCurrentStep(current_page_ + 1);
  if (shown_page_ == current_page_) return;
  if (!initialized_) return;

  // Starts from an ordinary page; the status page alone turns on Stop and the Finish caption
  // below, and LayoutButtons must run after that choice.
  stop_visible_ = false;
  for (int index = 0; index < page_count_; ++index)
    if (QWidget* page = Page(index)) page->hide();
  next_->setText(QStringLiteral("&Next>>"));

  if (QWidget* page = Page(current_page_)) {
    page->show();
    kit::PostWindowMessage(page, UWM_PAGE_SHOWN);
    if (current_page_ == kStatusPage) {
      next_->setText(QStringLiteral("F&inish"));
      stop_visible_ = true;
    }
  }
  LayoutButtons(0, 0);
  shown_page_ = current_page_;
  if (steps_panel_) steps_panel_->InvalidatePanel();
  back_->setVisible(current_page_ != kSourcePage);
  // The next widget in the focus chain may lie outside a page that has no controls, so it gets the
  // focus only when it is inside the page.
  if (QWidget* page = Page(current_page_)) {
    // Keyboard focus starts on the page, so Tab walks its controls in order; Enter is Next.
    QWidget* first = page->nextInFocusChain();
    if (first && page->isAncestorOf(first) && page->isVisible())
      first->setFocus(Qt::TabFocusReason);
    setTabOrder(page, back_);
  }
  NotifyStateChanged();
}

// Places the buttons from the right edge; zero for both sizes means the sheet's present size. At
// width 600 Next sits at x 490 and Back at 380; with Stop shown, Stop takes 490 and the others
// move to 380 and 270.
void CKXMainSheet::LayoutButtons(int cx, int cy) {
  if (!back_) return;
  if (cx == 0 && cy == 0) {
    cx = width();
    cy = height();
  }
  const int y = cy - kButtonHeight - kButtonGap;
  int x = cx - kButtonWidth - kButtonGap;
  if (stop_visible_) {
    stop_->setGeometry(x, y, kButtonWidth, kButtonHeight);
    stop_->show();
    x -= kButtonWidth + kButtonGap;
  } else {
    stop_->hide();
  }
  next_->setGeometry(x, y, kButtonWidth, kButtonHeight);
  back_->setGeometry(x - kButtonGap - kButtonWidth, y, kButtonWidth, kButtonHeight);
}

void CKXMainSheet::PlacePages() {
  const QRect client = rect();
  // A 600 by 500 sheet gives pages of 590 by 410 at (5, 10), ending 30 pixels above the bottom
  // band that carries the buttons.
  const QRect area(client.left() + 5, client.top() + 5 + kTopBandHeight, client.width() - 10,
                   client.height() - 90);
  for (int index = 0; index < page_count_; ++index)
    if (QWidget* page = Page(index)) page->setGeometry(area);
}

void CKXMainSheet::resizeEvent(QResizeEvent* event) {
  kit::KitDialog::resizeEvent(event);
  if (!initialized_) return;
  LayoutButtons(event->size().width(), event->size().height());
  PlacePages();
}

void CKXMainSheet::paintEvent(QPaintEvent* event) {
  kit::KitDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::black);
  const QRect bottom(0, height() - kBottomBandHeight, width(), kBottomBandHeight);
  const QRect top(0, 0, width(), kTopBandHeight);
  for (const QRect& band : {bottom, top}) {
    painter.fillRect(band, kit::ProgramBlue());
    // A drawn outline reaches one pixel beyond the rectangle's width and height, so it is shrunk
    // to stay inside the band.
    painter.drawRect(band.adjusted(0, 0, -1, -1));
  }
}

void CKXMainSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // As in a dialog whose buttons are not auto-default: Space presses the focused button.
    if (next_ && next_->isVisible() && next_->isEnabled()) next_->click();
    event->accept();
    return;
  }
  kit::KitDialog::keyPressEvent(event);
}

void CKXMainSheet::OnBack() {
  if (current_page_ == kSourcePage) return;
  // Sent, not posted, so the page has handled it before it is hidden; its answer is not used.
  kit::SendWindowMessage(Page(current_page_), UWM_PAGE_BACK);
  --current_page_;
  ShowCurrentPage();
}

void CKXMainSheet::OnNext() {
  if (NextCaption().toLower() == QStringLiteral("finish")) {
    current_page_ = kSourcePage;
    ShowCurrentPage();
    return;
  }
  if (current_page_ + 1 == page_count_) return;
  QWidget* page = Page(current_page_);
  // Only 0 lets the wizard advance; a missing page counts as 1 and keeps it where it is.
  const std::intptr_t answer = page ? kit::SendWindowMessage(page, UWM_PAGE_VALIDATE) : 1;
  if (answer != 0) return;
  ++current_page_;
  ShowCurrentPage();
}

void CKXMainSheet::OnStop() {
  if (!status_page_ || !status_page_->IsRunning() || current_page_ != kStatusPage) return;
  if (kit::Dialogs().Confirm(this,
                             QStringLiteral("Are you sure you want to stop current process?")))
    status_page_->RequestStop();
}

// Afterwards Page answers null and IsRunning false; the buttons remain.
void CKXMainSheet::DestroyPages() {
  source_page_.reset();
  options_page_.reset();
  status_page_.reset();
}

}  // namespace zorvane::wizard
