#pragma once

#include <QString>

class QApplication;

namespace krt {

// The program's name, and its application name: see SetUpApplication.
inline constexpr char kApplicationName[] = "krt01-configure";

// The application title, "Конфигурация КРТ": the caption of the standard exception message.
QString AppTitle();

// What the program sets on its application object before it creates the window: the
// application name "krt01-configure", which desktops match to the desktop entry (the X11
// window class, with the desktop entry's StartupWMClass) and which names the program's
// windows and dialogs; the desktop entry the windows belong to; the window icon
// (app/window_icon.h). The display name stays unset: Qt would append it to every window
// caption.
void SetUpApplication(QApplication& app);

}  // namespace krt
