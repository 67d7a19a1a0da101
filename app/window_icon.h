#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace krt {

// The window icon: the installed SVG icon as pixmaps of 16, 32, 48 and 64 pixels, rendered
// from it by app/make-icons.sh and built in as ":/icons/krt01-configure-N.png" (the files
// app/CMakeLists.txt names in the global property KRT01_WINDOW_ICONS), so that showing it
// takes no SVG renderer. Inline, so that a program with the same resources can show the same
// icon without the application library.
inline QIcon WindowIcon() {
  // Pixmaps added one by one, each named PNG: no icon engine is looked for, and the image
  // format is not guessed by asking every image plugin.
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    icon.addPixmap(QPixmap(QStringLiteral(":/icons/krt01-configure-%1.png").arg(size), "PNG"));
  }
  return icon;
}

}  // namespace krt
