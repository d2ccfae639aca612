#pragma once

// Reaching the rows of a file list (the add dialog's, the files panel's) as a user does.

#include <QTest>

#include "components/FMX_FileList.h"

namespace mttest {

// Scrolls row aRow of aList into view and clicks its box.
inline void ClickFileRow(TFileList* aList, int aRow) {
  aList->ScrollToRow(aRow);
  const QRect row = aList->Row(aRow).Rect();
  QTest::mouseClick(aList->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 8, row.center().y()));
}

}  // namespace mttest
