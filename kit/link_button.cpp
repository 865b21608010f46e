/*
 * Styles a push button as a link and hands its target to a handler program on each click. The
 * handler name is one value shared by every link button, so changing it also affects buttons that
 * already exist.
 */
#include "kit/link_button.h"

#include "platform/shell.h"

namespace zorvane::kit {
namespace {
std::string& OpenHandler() {
  static std::string handler = "xdg-open";
  return handler;
}
}  // namespace

void LinkButton::SetOpenHandler(const std::string& handler) { OpenHandler() = handler; }

LinkButton::LinkButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(
      QStringLiteral("QPushButton { color: #0060b0; text-decoration: underline; border: none;"
                     " background: transparent; }"
                     "QPushButton:hover { color: #0080e0; }"));
  connect(this, &QPushButton::clicked, this, &LinkButton::Open);
}

void LinkButton::SetLink(const QString& text, const QString& address, const QString& prefix) {
  setText(text);
  address_ = address;
  prefix_ = prefix;
  setToolTip(Target());
}

void LinkButton::Open() {
  // Only the address is tested: with prefix "mailto:" and no address, a click does nothing.
  if (address_.isEmpty()) return;
  // Nothing to tell the user if no handler exists; the address is visible on the button.
  (void)platform::OpenWithDesktop(Target().toStdString(), OpenHandler());
}

}  // namespace zorvane::kit
