// The file in memory: what is written is what its path reads, a shorter write leaves nothing
// of the longer one behind, and nothing of it is a file on disk.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "platform/TMemoryFile.h"

namespace {

QByteArray ReadPath(const QString& aPath) {
  QFile file(aPath);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
  return file.readAll();
}

TEST(MemoryFile, ItsPathReadsWhatWasLastWrittenWhole) {
  TMemoryFile memory;
  ASSERT_TRUE(memory.IsOpen());
  const QByteArray longer(5000, 'a');
  const QByteArray shorter("d8:announce3:urle");
  ASSERT_TRUE(memory.Write(longer.constData(), static_cast<std::size_t>(longer.size())));
  EXPECT_EQ(ReadPath(memory.Path()), longer);
  ASSERT_TRUE(memory.Write(shorter.constData(), static_cast<std::size_t>(shorter.size())));
  EXPECT_EQ(ReadPath(memory.Path()), shorter);
  EXPECT_EQ(QFileInfo(memory.Path()).size(), shorter.size());
  EXPECT_TRUE(memory.Path().startsWith(QStringLiteral("/proc/self/fd/")));
}

TEST(MemoryFile, TwoFilesKeepTheirOwnContents) {
  TMemoryFile first;
  TMemoryFile second;
  ASSERT_TRUE(first.IsOpen() && second.IsOpen());
  ASSERT_TRUE(first.Write("one", 3));
  ASSERT_TRUE(second.Write("two!", 4));
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_EQ(ReadPath(first.Path()), QByteArray("one"));
  EXPECT_EQ(ReadPath(second.Path()), QByteArray("two!"));
}

}  // namespace
