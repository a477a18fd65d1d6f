#pragma once

#include <QLabel>
#include <QWidget>

#include "tallen/core/procedure.h"

namespace tallen {

// Beside the buttons: what the latest inspection decided by the model's settings. A judged
// picture shows its verdict ("pass" on green, "fail" on red, "not located" on orange), its defect
// ratio (four decimals) and its largest region's area, one to a line; a model without a rule shows
// only the ratio and the area, in the dialog's own colours. The tooltip adds the match score and
// the limits. Empty until an inspection.
class VerdictLabel : public QLabel {
  Q_OBJECT

 public:
  explicit VerdictLabel(QWidget* parent = nullptr);

  // Shows the outcome of `result` when it is an inspection's (it has a ratio); clears the label
  // otherwise.
  void showResult(const ProcedureResult& result);
  // Empties the label and drops its colour.
  void clearResult();
};

}  // namespace tallen
