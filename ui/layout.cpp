#include "ui/layout.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace krt::layout {
namespace {

int Rows(const GroupSpec& g) {
  return static_cast<int>((g.items.size() + static_cast<std::size_t>(g.columns) - 1) /
                          static_cast<std::size_t>(g.columns));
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

QString WidestText(int kind) {
  const FieldFacts& f = Facts(kind);
  if (f.integer_digits == 0) return QString(f.max_length, QLatin1Char('W'));
  QString text(f.integer_digits, QLatin1Char('0'));
  if (f.decimals > 0) text += QLatin1Char(',') + QString(f.decimals, QLatin1Char('0'));
  return text;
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

QFont EditFont() {
  QFont font = QApplication::font();
  font.setBold(true);
  return font;
}

QFont LabelEditFont() {
  // The label field shows a fixed-pitch face a little larger than the window's font.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const QFont base = QApplication::font();
  if (base.pointSizeF() > 0) {
    font.setPointSizeF(base.pointSizeF() * 13.0 / 11.0);
  } else {
    font.setPixelSize(base.pixelSize() * 13 / 11);
  }
  font.setBold(true);
  return font;
}

double ComputeScale(const QStyle& style) {
  const QFontMetrics fm(QApplication::font());
  const QFontMetrics bold(EditFont());
  const QFont fixed_font = LabelEditFont();
  const QFontMetrics fixed(fixed_font);
  // Every character of a fixed-pitch face is as wide as its widest one. Asking the face that,
  // rather than laying out the widest label, leaves its shaping tables unloaded until the
  // label field first shows a character (MaskEdit::SetFontWhenUsed).
  const double fixed_advance = QFontMetricsF(fixed_font).maxWidth();
  const int frame = style.pixelMetric(QStyle::PM_DefaultFrameWidth);
  double scale = 1.0;
  auto need = [&scale](double needed, int available) {
    scale = std::max(scale, needed / available);
  };
  for (const EditSpec& e : kEdits) {
    const QFontMetrics& m = e.kind == kFieldLabel ? fixed : bold;
    const QString widest = WidestText(e.kind);
    const double text_width = e.kind == kFieldLabel
                                  ? fixed_advance * static_cast<double>(widest.size())
                                  : m.horizontalAdvance(widest);
    // QLineEdit keeps 2 pixels of margin each side inside its frame, plus the caret.
    need(text_width + 2 * frame + 5, e.rect.w);
    need(m.height() + 2 * frame + 2, e.rect.h);
  }
  for (const TextSpec& t : kTexts) {
    need(fm.horizontalAdvance(Latin1(t.widest.empty() ? t.caption : t.widest)) + 6, t.rect.w);
    need(fm.height() + 2, t.rect.h);
  }
  for (const ButtonSpec& b : kButtons) {
    need(fm.horizontalAdvance(QString::fromLatin1(b.caption)) + 16, b.rect.w);
    need(fm.height() + 8, b.rect.h);
  }
  const int indicator = style.pixelMetric(QStyle::PM_ExclusiveIndicatorWidth);
  const int indicator_h = style.pixelMetric(QStyle::PM_ExclusiveIndicatorHeight);
  const int spacing = style.pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
  for (const GroupSpec& g : kGroups) {
    need(fm.horizontalAdvance(QString::fromLatin1(g.title)) + 24, g.rect.w);
    need(fm.height() + 1, kGroupTitleBand);
    const int column = (g.rect.w - kGroupLeft - kGroupRight) / g.columns;
    const int row = (g.rect.h - kGroupTitleBand - kGroupBottom) / Rows(g);
    for (std::string_view item : g.items) {
      need(indicator + spacing + fm.horizontalAdvance(Latin1(item)) + 4, column);
    }
    need(std::max(fm.height(), indicator_h) + 1, row);
  }
  return scale;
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
