/*
 * Shows each warning text as a warning message box over the given parent.
 */
#include "tallen/dialog/warning_sink.h"

#include <QMessageBox>

namespace tallen {

void MessageBoxWarnings::warn(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, QStringLiteral("Lumidor"), text);
}

}  // namespace tallen
