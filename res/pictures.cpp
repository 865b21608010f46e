/*
 * Draws SVG files from the program's resources as pixmaps. Picture and PictureSize look a number
 * up in one table of paths and pixel sizes, so the two agree on the size. Picture, ToolbarImage
 * and ProgramIcon all draw through Render, which registers the resources before it opens a path.
 * No pixmap is kept here, so each call loads and draws its SVG again.
 */
#include "res/pictures.h"

#include <QPainter>
#include <QSvgRenderer>

#include "res/resource_ids.h"

// The resource file lives in a static library; it has to be registered by hand, and from the
// global namespace.
static void RegisterResources() { Q_INIT_RESOURCE(zorvane); }

namespace zorvane::res {
namespace {

void EnsureResources() {
  // A local static is initialized once, on the first call; the comma expression gives the void
  // call a value to store.
  static const bool registered = (RegisterResources(), true);
  (void)registered;
}

struct PictureSource {
  int id;
  const char* path;
  int width;
  int height;
};

constexpr PictureSource kPictures[] = {
    {kIdbLogoBanner, ":/zorvane/pictures/logo_banner.svg", 245, 61},
    {kIdbSourcePage, ":/zorvane/pictures/page_sources.svg", 91, 77},
    {kIdbOptionsPage, ":/zorvane/pictures/page_options.svg", 91, 77},
    {kIdbStatusPage, ":/zorvane/pictures/page_status.svg", 91, 77},
    {kIdbAboutBackground, ":/zorvane/pictures/about_background.svg", 427, 339},
};

const PictureSource* Find(int id) {
  for (const auto& source : kPictures)
    if (source.id == id) return &source;
  return nullptr;
}

QPixmap Render(const QString& path, QSize size, const QString& element = {}) {
  EnsureResources();
  QSvgRenderer renderer(path);
  QPixmap pixmap(size);
  // A new pixmap's contents are undefined, so it is cleared before painting. If the SVG fails to
  // load, the caller gets this transparent pixmap at the requested size, not a null one.
  pixmap.fill(Qt::transparent);
  if (!renderer.isValid()) return pixmap;
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (element.isEmpty())
    renderer.render(&painter);
  else
    renderer.render(&painter, element);
  return pixmap;
}

}  // namespace

QSize PictureSize(int id) {
  const PictureSource* source = Find(id);
  return source ? QSize(source->width, source->height) : QSize();
}

QPixmap Picture(int id) {
  const PictureSource* source = Find(id);
  if (!source) return {};
  return Render(QString::fromLatin1(source->path), QSize(source->width, source->height));
}

QPixmap ToolbarImage(int index, int side, bool hot) {
  // Checked first because index goes straight into kNames.
  if (index < 0 || index >= kToolbarImageCount || side <= 0) return {};
  // One source per image; the strip order of the toolbar is the order of kNames.
  static const char* const kNames[kToolbarImageCount] = {"back", "next", "stop", "about",
                                                         "help", "home", "exit"};
  return Render(QStringLiteral(":/zorvane/toolbar/%1.svg").arg(QLatin1String(kNames[index])),
                QSize(side, side), hot ? QStringLiteral("hot") : QStringLiteral("normal"));
}

QIcon ProgramIcon() {
  QIcon icon;
  // Each size is drawn from the vector source, not scaled from another bitmap.
  for (int side : {16, 32, 48, 64, 128})
    icon.addPixmap(Render(QStringLiteral(":/zorvane/pictures/zorvane.svg"), QSize(side, side)));
  return icon;
}

}  // namespace zorvane::res
