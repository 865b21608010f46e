// Dialog units: the coordinates of the program's control templates, turned into pixels.
//
// A template gives positions in units of a quarter of the dialog font's average character width
// and an eighth of its height; converting with the font actually used keeps every control in
// proportion to its text, whatever font stands in for the original. User-interface thread.
#pragma once

#include <QFont>
#include <QRect>

namespace zorvane::kit {

// The font of every dialog template: the stand-in for "MS Shell Dlg" 8 (11 pixels, Arial
// metrics where Liberation Sans is installed, else the default sans-serif).
QFont DialogFont();

// The font of the page headers: bold, 20 pixels high (cell height), Arial or the closest
// installed sans-serif.
QFont HeaderFont();

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font = DialogFont());

  int base_x() const { return base_x_; }  // average character width, pixels
  int base_y() const { return base_y_; }  // character height, pixels
  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int width, int height) const;

 private:
  int base_x_;
  int base_y_;
};

}  // namespace zorvane::kit
