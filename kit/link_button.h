// A flat push button that looks like a web link and opens its target with the desktop's
// handler when clicked (the browser for a web address, the mail program for "mailto:").
// User-interface thread only.
#pragma once

#include <QPushButton>
#include <string>

namespace zorvane::kit {

class LinkButton : public QPushButton {
  Q_OBJECT

 public:
  explicit LinkButton(QWidget* parent = nullptr);
  LinkButton(const LinkButton&) = delete;
  LinkButton& operator=(const LinkButton&) = delete;

  // The text shown and the address opened; `prefix` goes in front of the address when opened.
  void SetLink(const QString& text, const QString& address, const QString& prefix = {});
  QString Target() const { return prefix_ + address_; }

  // The program that opens targets; tests point it at a harmless one.
  static void SetOpenHandler(const std::string& handler);

 private:
  void Open();

  QString address_;
  QString prefix_;
};

}  // namespace zorvane::kit
