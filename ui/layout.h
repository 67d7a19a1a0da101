#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstddef>
#include <string_view>
#include <vector>

#include "protocol/field_facts.h"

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
// The widest text the edit can show, for sizing: every digit position a "0" and the comma
// ("00,000"); the label's 16 characters as "W".
QString WidestText(int kind);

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

// The edits' font: the application's, bold.
QFont EditFont();
// The label field's font: a fixed-pitch face 13/11 of the application's size, bold.
QFont LabelEditFont();

// The factor (never below 1) by which the 96-dpi arrangement must grow so that every caption,
// item and edit text fits in the application's fonts as `style` draws them.
double ComputeScale(const QStyle& style);

// `r` grown by `f`, with edges rounded so that neighbouring controls stay neighbours.
QRect Scaled(const Rect& r, double f);
// The client area grown by `f`.
QSize ClientSize(double f);

}  // namespace krt::layout
