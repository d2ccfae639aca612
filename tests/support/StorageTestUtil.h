// Direct SQLite access for the storage tests: building files the program must cope with
// and looking at what it wrote, without going through the code under test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& aText, std::ostream* aOut) {
  *aOut << '"' << aText.toStdString() << '"';
}

namespace mttest {

// Runs aSQL on the file (created when missing); fails the test on an error.
inline void RawExec(const QString& aPath, const QString& aSQL) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(aPath.toUtf8().constData(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, aSQL.toUtf8().constData(), nullptr, nullptr, &err);
  const QString message = err ? QString::fromUtf8(err) : QString();
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message.toStdString();
}

// The first column of every row, as text ("<null>" for NULL).
inline QStringList RawColumn(const QString& aPath, const QString& aSQL) {
  QStringList out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << aPath.toStdString();
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, aSQL.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (sqlite3_column_type(st, 0) == SQLITE_NULL)
      out << QStringLiteral("<null>");
    else
      out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                               sqlite3_column_bytes(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

inline void WriteBytes(const QString& aPath, const QByteArray& aBytes) {
  QFile f(aPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(aBytes), aBytes.size());
}

inline QByteArray ReadBytes(const QString& aPath) {
  QFile f(aPath);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

}  // namespace mttest
