#pragma once

#include <QString>

class QApplication;

namespace krt {

// The application title, "Конфигурация КРТ": the taskbar entry and the caption of the
// standard exception message.
QString AppTitle();

// What the program sets on its application object before it creates the window: the title
// as the application name (not the display name, which Qt would append to every window
// caption), the desktop entry the windows belong to, and the window icon (app/window_icon.h).
void SetUpApplication(QApplication& app);

}  // namespace krt
