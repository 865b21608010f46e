// The dialog base of every window of the program: a background colour and an optional
// background picture, drawn before the controls and before the subclass's own painting.
//
// A kit dialog is either a child panel inside another window (the wizard sheet, its pages, the
// banner) or a modal pop-up (the About box). Its controls are laid out in dialog units of the
// dialog font. User-interface thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QString>

#include "kit/dialog_units.h"

namespace zorvane::kit {

class KitDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Style { kChild, kPopup };
  // Where the background picture goes: tiled over the whole dialog, or once in a corner.
  enum PicturePlacement {
    kTile = 0,
    kTopLeft = 1,
    kTopRight = 2,
    kBottomLeft = 3,
    kBottomRight = 4
  };

  KitDialog(Style style, QWidget* parent);
  KitDialog(const KitDialog&) = delete;
  KitDialog& operator=(const KitDialog&) = delete;

  void SetBackgroundColor(const QColor& color);
  void SetBackgroundImage(const QPixmap& picture, PicturePlacement placement);
  QColor background_color() const { return background_; }
  const QPixmap& background_image() const { return picture_; }
  PicturePlacement background_placement() const { return placement_; }

  const DialogUnits& units() const { return units_; }

  // A push button of this dialog named "button<id>" at `place`. It never becomes the default
  // button: Enter on a child panel must not press it.
  QPushButton* AddPushButton(int id, const QString& text, QRect place);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A child panel is part of its window: Escape and Enter must not close or "accept" it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Style style_;
  DialogUnits units_;
  QColor background_ = Qt::white;
  QPixmap picture_;
  PicturePlacement placement_ = kTopLeft;
};

}  // namespace zorvane::kit
