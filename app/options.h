#pragma once

#include <string_view>

namespace krt::app {

// The options of krt01-configure, for its command line and its shell completion.

// The program's own, each with its short form.
struct ProgramOption {
  std::string_view short_name;  // "-h"
  std::string_view name;        // "--help"
};
inline constexpr ProgramOption kProgramOptions[] = {{"-h", "--help"}, {"-v", "--version"}};

// Qt's own options, which the application object takes off the command line: a session
// manager restarts the program with -session, and users choose a platform or style with them.
// They are accepted and left to Qt, without a place in --help. Qt spells them with one dash.
struct QtOption {
  const char* name;  // without its dash
  bool takes_value;
};
inline constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"style", true},           {"stylesheet", true},
    {"display", true},         {"geometry", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
};

// The values -platform takes on a Linux desktop, for completion.
inline constexpr std::string_view kPlatforms[] = {"xcb", "wayland", "offscreen"};

}  // namespace krt::app
