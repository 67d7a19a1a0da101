#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstddef>
#include <string_view>
#include <vector>

#include "protocol/field_facts.h"

class QScreen;
class QStyle;

namespace krt::layout {

// The window's arrangement at 96 dpi: every control's place and size, caption and initial
// text, and the factor by which the whole arrangement grows so that the fonts actually found
// fit. The window builds its controls from these tables.

inline constexpr int kClientWidth = 240;
inline constexpr int kClientHeight = 290;

// The tables' texts (ASCII) as Qt strings.
QString Latin1(std::string_view text);

struct Rect {
  int x, y, w, h;
};

struct EditSpec {
  const char* name;
  int kind;  // the field's row in protocol/field_facts.h: initial text, mask, length
  Rect rect;
};

inline constexpr EditSpec kEdits[] = {
    {"MaskE_MHz_F1", kFieldF1, {32, 10, 47, 17}},
    {"MaskE_MHz_F2", kFieldF2, {32, 36, 47, 17}},
    {"MaskE_MHz_F3", kFieldF3, {32, 62, 47, 17}},
    {"MaskE_MHz_F4", kFieldF4, {32, 88, 47, 17}},
    {"MaskE_Pwr_0", kFieldLevel, {36, 115, 42, 17}},
    {"MaskE_TRKText", kFieldLabel, {32, 142, 140, 20}},
    {"MaskE_GenNum", kFieldNumber, {188, 204, 15, 17}},
    {"MaskE_MHz_F5", kFieldSync, {178, 227, 47, 17}},
};

// The edit's input mask in Qt's notation, from its digit positions: Qt's "0" is a digit that
// may stay empty, as the fields need, and "; " shows empty places as blanks ("00,000; ").
// Empty for the label, which has no mask.
QString InputMask(int kind);

struct TextSpec {
  const char* name;
  Rect rect;
  std::string_view caption;
  bool centred;
  std::string_view widest;  // empty: the caption
};

inline constexpr TextSpec kTexts[] = {
    {"StaticText1", {11, 10, 20, 17}, Facts(kFieldF1).caption, false, {}},
    {"StaticText2", {11, 36, 20, 17}, Facts(kFieldF2).caption, false, {}},
    {"StaticText3", {11, 62, 20, 17}, Facts(kFieldF3).caption, false, {}},
    {"StaticText4", {11, 88, 20, 17}, Facts(kFieldF4).caption, false, {}},
    {"StaticText13", {10, 115, 25, 17}, Facts(kFieldLevel).caption, false, {}},
    {"StaticText5", {11, 143, 20, 18}, Facts(kFieldLabel).caption, false, {}},
    {"StaticText7", {11, 171, 115, 18}, kBatteryFacts.caption, false, {}},
    {"StaticTxt_AccCharge", {128, 171, 33, 18}, kBatteryFacts.initial, true, " 100%"},
    {"StaticText6", {122, 204, 65, 17}, Facts(kFieldNumber).caption, false, {}},
    {"StaticText8", {122, 227, 55, 17}, Facts(kFieldSync).caption, false, {}},
};

struct ButtonSpec {
  const char* name;
  Rect rect;
  const char* caption;
};

// Send, Get, SetGNum, in this order.
inline const ButtonSpec kButtons[] = {
    {"Button_Send", {10, 201, 70, 23}, "Set"},
    {"Button_Get", {10, 229, 70, 23}, "Check"},
    {"Button_SetGNum", {139, 251, 70, 23}, "Set"},
};

struct GroupSpec {
  const char* name;
  Rect rect;
  const char* title;
  int columns;
  std::vector<std::string_view> items;
};

inline const GroupSpec kGroups[] = {
    {"RadioGroup_Comm", {100, 6, 130, 52}, "COM-port", 2, {"COM1", "COM2", "COM3", "COM4"}},
    {"RadioGroup_Mode",
     {100, 64, 130, 66},
     "Operating mode",
     1,
     {kModeFacts[0].caption, kModeFacts[1].caption, kModeFacts[2].caption}},
};

// Items of a group sit in a grid below a title band, with these margins (96-dpi pixels).
inline constexpr int kGroupTitleBand = 15;
inline constexpr int kGroupLeft = 8;
inline constexpr int kGroupRight = 2;
inline constexpr int kGroupBottom = 4;

inline const Rect kBevels[] = {
    {8, 8, 74, 21},     {8, 34, 74, 21},     {8, 60, 74, 21},   {8, 86, 74, 21},
    {8, 112, 74, 23},   {8, 140, 167, 24},   {8, 168, 156, 24}, {117, 197, 116, 85},
    {120, 201, 87, 23}, {120, 225, 108, 21},
};

// Item i of the group, in the group's own coordinates, grown by `f`. Items fill a grid of
// `columns` columns column by column.
QRect ItemRect(const GroupSpec& g, std::size_t i, double f);

// The edits' font: the window's, bold.
QFont EditFont(const QFont& window_font);
QFont EditFont();  // for the application's font
// The label field's font: a fixed-pitch face 13/11 of the window font's size, bold. It is the
// desktop's fixed font when that is fixed pitch, else fontconfig's "monospace" when that is;
// with no fixed-pitch face at all, the desktop's fixed font as it is.
QFont LabelEditFont(const QFont& window_font);
QFont LabelEditFont();  // for the application's font

// Room left around the client area for the window manager's borders and title bar, at 96 dpi.
inline constexpr int kFrameAllowanceWidth = 16;
inline constexpr int kFrameAllowanceHeight = 48;

// The most a client area may take on `screen`: its available geometry less the frame
// allowance, grown with the screen's logical dpi. Empty without a screen.
QSize ClientRoom(const QScreen* screen);

// How the window is laid out for the fonts found and the screen it starts on.
struct Fit {
  double scale = 1.0;  // the factor for the whole arrangement, never below 1
  QFont window_font;   // the captions', items' and buttons' font
  QFont edit_font;     // EditFont(window_font)
  QFont label_font;    // LabelEditFont(window_font)
};

// The factor by which the 96-dpi arrangement grows so that every text the window shows fits
// as `style` draws it: the captions, items and button texts, each field's widest digit string
// (the widest digit in every digit place of its mask) and the label's 16 characters, each as
// wide as the widest character it can hold (not the face's widest glyph, which may be one the
// window never shows). The result is bounded so that the client area fits `available` (the
// screen's available geometry less the frame allowance; empty: no bound): where the fonts
// would need more, the window font is made smaller in proportion until the texts fit again.
Fit ComputeFit(const QStyle& style, const QFont& window_font, QSize available);

// `r` grown by `f`, with edges rounded so that neighbouring controls stay neighbours.
QRect Scaled(const Rect& r, double f);
// The client area grown by `f`.
QSize ClientSize(double f);

}  // namespace krt::layout
