#include "ui/layout.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QString>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "trace/cp1251.h"

namespace krt::layout {
namespace {

int Rows(const GroupSpec& g) {
  return static_cast<int>((g.items.size() + static_cast<std::size_t>(g.columns) - 1) /
                          static_cast<std::size_t>(g.columns));
}

// Smaller fonts tried before the window gives up and lets a text clip.
constexpr int kShrinkTries = 6;

// The characters the label field can hold: every printable one of Windows-1251.
const QString& LabelCharacters() {
  static const QString characters = [] {
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b) {
      if (b != 0x7F && b != 0x98) bytes.push_back(static_cast<char>(b));
    }
    return QString::fromStdString(Cp1251ToUtf8(bytes));
  }();
  return characters;
}

// The widest character the label field can hold in `font`: one character's advance in a
// fixed-pitch face, where every one is as wide (fontconfig counts a face with any glyph of
// another width as not fixed pitch), else each one's, which costs no shaping but loads every
// glyph.
double WidestLabelCharacter(const QFont& font) {
  const QFontMetricsF fm(font);
  if (QFontInfo(font).fixedPitch()) return fm.horizontalAdvance(QLatin1Char('W'));
  double widest = 0;
  for (const QChar c : LabelCharacters()) widest = std::max(widest, fm.horizontalAdvance(c));
  return widest;
}

// The widest text a masked field shows: its mask's digit places ("0") all holding `digit`,
// the widest digit (or a blank, where that is wider), and its literals as they are.
QString WidestMaskedText(QChar digit, const QString& mask) {
  QString text;
  for (const QChar m : mask) {
    if (m == QLatin1Char(';')) break;
    text += m == QLatin1Char('0') ? digit : m;
  }
  return text;
}

// The widest of the digits and the blank, which stands where a field shows no digit.
QChar WidestDigit(const QFontMetricsF& fm) {
  QChar widest = QLatin1Char(' ');
  double width = fm.horizontalAdvance(widest);
  for (const QChar c : QStringLiteral("0123456789")) {
    if (fm.horizontalAdvance(c) > width) {
      widest = c;
      width = fm.horizontalAdvance(c);
    }
  }
  return widest;
}

QFont Resized(QFont font, double factor) {
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(std::max(1.0, font.pointSizeF() * factor));
  } else {
    font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * factor)));
  }
  return font;
}

// The largest ratio of what a text needs to the room the 96-dpi arrangement gives it.
class Needs {
 public:
  void Add(double needed, int available) { scale_ = std::max(scale_, needed / available); }
  double Scale() const { return scale_; }

 private:
  double scale_ = 1.0;
};

void NeedForEdits(Needs& needs, const QStyle& style, const Fit& fit) {
  const QFontMetricsF bold(fit.edit_font);
  const QFontMetricsF label(fit.label_font);
  const int frame = style.pixelMetric(QStyle::PM_DefaultFrameWidth);
  const QChar digit = WidestDigit(bold);
  for (const EditSpec& e : kEdits) {
    const QFontMetricsF& m = e.kind == kFieldLabel ? label : bold;
    const double text_width = e.kind == kFieldLabel
                                  ? WidestLabelCharacter(fit.label_font) * Facts(e.kind).max_length
                                  : m.horizontalAdvance(WidestMaskedText(digit, InputMask(e.kind)));
    // QLineEdit keeps 2 pixels of margin each side inside its frame, plus the caret.
    needs.Add(text_width + 2 * frame + 5, e.rect.w);
    needs.Add(m.height() + 2 * frame + 2, e.rect.h);
  }
}

void NeedForCaptions(Needs& needs, const Fit& fit) {
  const QFontMetricsF fm(fit.window_font);
  for (const TextSpec& t : kTexts) {
    needs.Add(fm.horizontalAdvance(Latin1(t.widest.empty() ? t.caption : t.widest)) + 6, t.rect.w);
    needs.Add(fm.height() + 2, t.rect.h);
  }
  for (const ButtonSpec& b : kButtons) {
    needs.Add(fm.horizontalAdvance(QString::fromLatin1(b.caption)) + 16, b.rect.w);
    needs.Add(fm.height() + 8, b.rect.h);
  }
}

void NeedForGroups(Needs& needs, const QStyle& style, const Fit& fit) {
  const QFontMetricsF fm(fit.window_font);
  const QFontMetricsF bold(fit.edit_font);
  const int indicator = style.pixelMetric(QStyle::PM_ExclusiveIndicatorWidth);
  const int indicator_h = style.pixelMetric(QStyle::PM_ExclusiveIndicatorHeight);
  const int spacing = style.pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
  for (const GroupSpec& g : kGroups) {
    // Some styles draw a group's title bold.
    needs.Add(bold.horizontalAdvance(QString::fromLatin1(g.title)) + 24, g.rect.w);
    needs.Add(std::max(fm.height(), bold.height()) + 1, kGroupTitleBand);
    const int column = (g.rect.w - kGroupLeft - kGroupRight) / g.columns;
    const int row = (g.rect.h - kGroupTitleBand - kGroupBottom) / Rows(g);
    for (std::string_view item : g.items) {
      needs.Add(indicator + spacing + fm.horizontalAdvance(Latin1(item)) + 4, column);
    }
    needs.Add(std::max<double>(fm.height(), indicator_h) + 1, row);
  }
}

double NeededScale(const QStyle& style, const Fit& fit) {
  Needs needs;
  NeedForEdits(needs, style, fit);
  NeedForCaptions(needs, fit);
  NeedForGroups(needs, style, fit);
  return needs.Scale();
}

}  // namespace

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString InputMask(int kind) {
  const FieldFacts& f = Facts(kind);
  if (f.integer_digits == 0) return {};
  QString mask(f.integer_digits, QLatin1Char('0'));
  if (f.decimals > 0) mask += QLatin1Char(',') + QString(f.decimals, QLatin1Char('0'));
  return mask + QStringLiteral("; ");
}

QRect ItemRect(const GroupSpec& g, std::size_t i, double f) {
  const int rows = Rows(g);
  const double column_w = (g.rect.w - kGroupLeft - kGroupRight) * f / g.columns;
  const double row_h = (g.rect.h - kGroupTitleBand - kGroupBottom) * f / rows;
  const int column = static_cast<int>(i) / rows;
  const int row = static_cast<int>(i) % rows;
  const int x = static_cast<int>(std::lround(kGroupLeft * f + column * column_w));
  const int y = static_cast<int>(std::lround(kGroupTitleBand * f + row * row_h));
  return {x, y, static_cast<int>(column_w), static_cast<int>(row_h)};
}

QFont EditFont(const QFont& window_font) {
  QFont font = window_font;
  font.setBold(true);
  return font;
}

QFont EditFont() {
  return EditFont(QApplication::font());
}

QFont LabelEditFont(const QFont& window_font) {
  // The label field shows a fixed-pitch face a little larger than the window's font, as the
  // generator's own display does. A desktop may name a proportional face as its fixed font
  // (a theme left without a font setting falls back to its general one).
  const auto sized = [&window_font](QFont font) {
    if (window_font.pointSizeF() > 0) {
      font.setPointSizeF(window_font.pointSizeF() * 13.0 / 11.0);
    } else {
      font.setPixelSize(window_font.pixelSize() * 13 / 11);
    }
    font.setBold(true);
    return font;
  };
  const QFont desktop = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  if (QFontInfo(desktop).fixedPitch()) return desktop;
  QFont monospace = sized(QFont(QStringLiteral("monospace")));
  monospace.setStyleHint(QFont::Monospace);
  return QFontInfo(monospace).fixedPitch() ? monospace : desktop;
}

QFont LabelEditFont() {
  return LabelEditFont(QApplication::font());
}

QSize ClientRoom(const QScreen* screen) {
  if (!screen) return {};
  const double dpi = std::max(1.0, screen->logicalDotsPerInchY() / 96.0);
  return screen->availableGeometry().size() -
         QSize(static_cast<int>(std::lround(kFrameAllowanceWidth * dpi)),
               static_cast<int>(std::lround(kFrameAllowanceHeight * dpi)));
}

Fit ComputeFit(const QStyle& style, const QFont& window_font, QSize available) {
  double bound = std::numeric_limits<double>::infinity();
  if (!available.isEmpty()) {
    bound = std::max(1.0, std::min(double(available.width()) / kClientWidth,
                                   double(available.height()) / kClientHeight));
  }
  Fit fit{0, window_font, EditFont(window_font), LabelEditFont(window_font)};
  fit.scale = NeededScale(style, fit);
  // Texts grow about in step with the font's size, but hinting and whole pixels make that
  // inexact: each smaller font is measured again, and made a little smaller still while the
  // texts need more than the bound.
  for (int tries = 0; fit.scale > bound && tries < kShrinkTries; ++tries) {
    const double factor = bound / fit.scale * (tries == 0 ? 1.0 : 0.97);
    fit.window_font = Resized(fit.window_font, factor);
    fit.edit_font = EditFont(fit.window_font);
    fit.label_font = LabelEditFont(fit.window_font);
    fit.scale = NeededScale(style, fit);
  }
  fit.scale = std::min(fit.scale, bound);
  return fit;
}

QRect Scaled(const Rect& r, double f) {
  const int x = static_cast<int>(std::lround(r.x * f));
  const int y = static_cast<int>(std::lround(r.y * f));
  return {x, y, static_cast<int>(std::lround((r.x + r.w) * f)) - x,
          static_cast<int>(std::lround((r.y + r.h) * f)) - y};
}

QSize ClientSize(double f) {
  return {static_cast<int>(std::lround(kClientWidth * f)),
          static_cast<int>(std::lround(kClientHeight * f))};
}

}  // namespace krt::layout
