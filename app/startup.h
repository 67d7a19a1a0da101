#pragma once

#include <QIcon>
#include <QString>

class QApplication;

namespace krt {

// The application title, "Конфигурация КРТ": the taskbar entry and the caption of the
// standard exception message.
QString AppTitle();

// The window icon: the installed SVG icon as pixmaps of 16, 32, 48 and 64 pixels (rendered
// from it by app/make-icons.sh and built in), so that showing it takes no SVG renderer.
QIcon WindowIcon();

// What the program sets on its application object before it creates the window: the title
// as the application name (not the display name, which Qt would append to every window
// caption), the desktop entry the windows belong to, and the window icon.
void SetUpApplication(QApplication& app);

}  // namespace krt
