// The program's pictures, drawn from SVG sources kept in the resource file.
//
// Each picture is rendered at the exact pixel size its place on screen was designed for, so the
// windows can lay them out by pixels. Call from the user-interface thread (QPixmap needs it).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zorvane::res {

// One of the pictures 134 (logo banner), 136, 137, 138 (page pictures) or 146 (About
// background), at its designed size; a null pixmap for any other number.
QPixmap Picture(int id);

// The designed size of a picture; an empty size for an unknown number.
QSize PictureSize(int id);

// Toolbar images in button order: 0 back, 1 next, 2 stop, 3 about, 4 help, 5 home page, 6 exit.
// `side` is 32 for the toolbar and 16 for the menus; `hot` picks the highlighted variant.
QPixmap ToolbarImage(int index, int side, bool hot = false);
constexpr int kToolbarImageCount = 7;

// The program's icon (window icon and desktop entry).
QIcon ProgramIcon();

}  // namespace zorvane::res
