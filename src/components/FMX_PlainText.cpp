/*
 * Gives outside text a rich-text tool tip that shows it escaped with blanks kept, or no tool tip
 * when the text is empty, and doubles each ampersand.
 */
#include "components/FMX_PlainText.h"

QString PlainToolTip(const QString& aText) {
  if (aText.isEmpty()) return {};
  return QStringLiteral("<p style='white-space:pre-wrap'>") + aText.toHtmlEscaped() + QStringLiteral("</p>");
}

QString NoMnemonic(const QString& aText) {
  QString text = aText;
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return text;
}
