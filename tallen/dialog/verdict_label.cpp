/*
 * Renders a ProcedureResult on the label: the verdict word over the ratio and largest area, a
 * tooltip with the full measures, match score and limits, and a colour chosen per verdict. A
 * result without a ratio clears the label, and one without a verdict shows the measures
 * uncoloured.
 */
#include "tallen/dialog/verdict_label.h"

#include <QFont>
#include <QString>

namespace tallen {

namespace {

// Dark enough behind white text to be read at a glance on the line.
const char kPassStyle[] = "color: white; background-color: #2e7d32;";
const char kFailStyle[] = "color: white; background-color: #c62828;";
const char kNotLocatedStyle[] = "color: black; background-color: #f57c00;";

constexpr int kRatioDecimals = 4;

QString styleOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return QString::fromLatin1(kPassStyle);
    case Verdict::kFail:
      return QString::fromLatin1(kFailStyle);
    // kRefused falls through to the not-located orange.
    case Verdict::kNotLocated:
    case Verdict::kRefused:
      return QString::fromLatin1(kNotLocatedStyle);
  }
  // Reached only for a value outside the enum; an empty sheet leaves the default look.
  return QString();
}

// The limits the verdict was reached by, for the tooltip: "ratio 0.005, area 20 px".
QString limitsText(const ModelSettings& settings) {
  // Optional limits appear only when set and the score always, e.g. maxArea 20 and minScore 0.9
  // give "area 20 px, score 0.9".
  QStringList limits;
  if (settings.maxRatio) limits << QStringLiteral("ratio %1").arg(*settings.maxRatio);
  if (settings.maxArea) limits << QStringLiteral("area %1 px").arg(*settings.maxArea);
  limits << QStringLiteral("score %1").arg(settings.minScore);
  return limits.join(QStringLiteral(", "));
}

}  // namespace

VerdictLabel::VerdictLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
}

void VerdictLabel::showResult(const ProcedureResult& result) {
  // No ratio means the result is not an inspection's, so any earlier verdict must not stay.
  if (!result.defectRatio) {
    clearResult();
    return;
  }
  // Fixed four decimals, so 1.0 reads "1.0000" and 0.04321 reads "0.0432".
  const QString ratio = QString::number(double(*result.defectRatio), 'f', kRatioDecimals);
  const QString measures = tr("ratio %1\narea %2 px").arg(ratio).arg(result.largestArea);
  QString details = tr("defect ratio %1, largest region %2 px").arg(ratio).arg(result.largestArea);
  if (result.match) details += tr(", match score %1").arg(result.match->score, 0, 'f', 3);
  if (result.verdict) {
    const QString word = QString::fromLatin1(verdictText(*result.verdict));
    setText(word + QLatin1Char('\n') + measures);
    setToolTip(word + QStringLiteral(": ") + details +
               tr(" (limits: %1)").arg(limitsText(result.settings)));
    setStyleSheet(styleOf(*result.verdict));
  } else {
    setText(measures);
    setToolTip(details + tr(" (no verdict rule: set one with tallen configure)"));
    // An empty sheet drops a colour left by an earlier verdict.
    setStyleSheet(QString());
  }
}

void VerdictLabel::clearResult() {
  clear();
  setToolTip(QString());
  setStyleSheet(QString());
}

}  // namespace tallen
