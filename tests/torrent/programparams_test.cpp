/*
 * Tests how TProgramParams turns rows of the Options table, reached through a TProgramData
 * connected to a fresh database file, into typed settings: defaults, range limits, flag texts, the
 * window rectangle, folder caches and running totals. Each test writes rows either through
 * TProgramData or by raw SQL on its connection. It then checks what the accessors return and, by
 * reading the file directly, what they stored. Some settings are held in memory, and the tests pin
 * down which writes drop those copies and which do not. Failures are checked through the Russian
 * messages of EProgramParamsError, and totals are checked to be stored the same way whatever the
 * Qt or C locale.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QLocale>

#include "support/CLocale.h"
#include "support/StorageTestUtil.h"
#include "support/TempHome.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"

namespace {

struct ParamsFixture : ::testing::Test {
  // The database file sits in a temporary directory made for the fixture, and SetUp connects to
  // it, so a test starts from an Options table with no rows, as the defaults test confirms.
  QString path = mttest::MakeTempDir(QStringLiteral("params")) + QStringLiteral("/MainCfg.vxdb");
  TProgramData data;
  // data is declared above params, so it is built first and destroyed last; params holds its
  // address for its whole life.
  TProgramParams params{&data};
  // Captures the default QLocale when the fixture is built, so TearDown can undo the
  // QLocale::setDefault calls made by the locale tests before the next test parses numbers.
  QLocale savedLocale;

  // A fatal failure in SetUp keeps the test body from running on a database that never opened.
  void SetUp() override { ASSERT_TRUE(data.ConnectToBase(path)); }
  void TearDown() override { QLocale::setDefault(savedLocale); }

  // Goes through TProgramData, which the kept-settings tests show is what makes TProgramParams
  // drop its in-memory copies.
  void Store(const QString& key, const QString& value) { data.SetOption(key, value); }
  // Reads the file past TProgramData and any cache, so the result shows exactly what was stored;
  // it returns one string per matching row, so an empty list means no row.
  QStringList Stored(const QString& key) {
    return mttest::RawColumn(path,
                             QStringLiteral("SELECT O_Value FROM Options WHERE O_Name = '%1'").arg(key));
  }
  // The message of the error that f raises ("" when none).
  static QString ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EProgramParamsError& e) {
      return e.Message();
    } catch (const std::exception& e) {
      // Other exception types still become text rather than escaping, so a wrong type shows up as
      // a mismatched message starting with "other: ".
      return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QString();
  }
};

// Reading every setting from an empty table gives the defaults. For the rectangle, left 180 and
// right 830 give width 650, and top 180 and bottom 460 give height 280, the same fallbacks seen in
// the rectangle test.
TEST_F(ParamsFixture, AnEmptyTableGivesTheDefaults) {
  EXPECT_EQ(params.MaxActiveTorrents(), 20);
  EXPECT_EQ(params.RefreshInterval(), 300);
  EXPECT_TRUE(params.HomeFlag());
  EXPECT_FALSE(params.NeedShutdown());
  EXPECT_EQ(params.DownFolderStyle(), TFolderUsingStyle::fusEmpty);
  EXPECT_EQ(params.DownloadPath(), QString());
  EXPECT_EQ(params.PathForTorrents(), QString());
  const QRect r = params.MainRect();
  EXPECT_EQ(r.x(), 180);
  EXPECT_EQ(r.y(), 180);
  EXPECT_EQ(r.x() + r.width(), 830);  // the window's right edge
  EXPECT_EQ(r.y() + r.height(), 460);
  // The defaults are not written back: the table still holds zero rows after all these reads.
  EXPECT_EQ(mttest::RawColumn(path, QStringLiteral("SELECT count(*) FROM Options")), QStringList{"0"});
}

struct ReadCase {
  const char* name;
  const char* key;
  const char* stored;
  // The value the accessor must return for the stored text.
  int expected;
};

class StoredNumbers : public ParamsFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StoredNumbers, ReadWithTheirDefaultsAndLimits) {
  Store(QString::fromUtf8(GetParam().key), QString::fromUtf8(GetParam().stored));
  // Only two keys occur in the cases, so every key other than RefreshInterval reads
  // MaxActiveTorrents.
  const int got =
      QByteArray(GetParam().key) == "RefreshInterval" ? params.RefreshInterval() : params.MaxActiveTorrents();
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, StoredNumbers,
    ::testing::Values(ReadCase{"RefreshEmpty", "RefreshInterval", "", 300},
                      ReadCase{"RefreshZero", "RefreshInterval", "0", 300},
                      ReadCase{"RefreshBelowFloor", "RefreshInterval", "50", 100},
                      ReadCase{"RefreshNegative", "RefreshInterval", "-5", 100},
                      ReadCase{"RefreshInRange", "RefreshInterval", "250", 250},
                      ReadCase{"RefreshAboveCeiling", "RefreshInterval", "100000", 60000},
                      ReadCase{"RefreshNotANumber", "RefreshInterval", "fast", 300},
                      ReadCase{"MaxEmpty", "MaxActiveTorrents", "", 20},
                      ReadCase{"MaxZero", "MaxActiveTorrents", "0", 20},
                      ReadCase{"MaxSeven", "MaxActiveTorrents", "7", 7},
                      ReadCase{"MaxOneHasNoRangeTest", "MaxActiveTorrents", "1", 1},
                      ReadCase{"MaxNegativeHasNoRangeTest", "MaxActiveTorrents", "-3", -3},
                      ReadCase{"MaxNotANumber", "MaxActiveTorrents", "many", 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsFixture, WritesOnAClosedConnectionStoreNothingQuietly) {
  data.ProgConnection.Close();
  // With the connection closed, the setters store nothing and raise nothing, while the getter
  // below raises EProgramParamsError.
  EXPECT_EQ(ErrorOf([&] { params.SetMaxActiveTorrents(5); }), QString());
  EXPECT_EQ(ErrorOf([&] { params.SetMainRect(QRect(1, 2, 3, 4)); }), QString());
  EXPECT_EQ(ErrorOf([&] { params.MaxActiveTorrents(); }),
            QStringLiteral("Ошибка получения параметра \"MaxActiveTorrents\" из базы данных"));
}

// The settings read at every tick come from memory once read, and a change through any of
// the database's writers is seen at the next read.
struct KeptCase {
  const char* name;
  const char* key;
  // Stored through TProgramData before the first read.
  const char* first;
  // Written later past TProgramData, and chosen so that it reads differently from first.
  const char* second;
  // Turns the accessor's result into text, so bool and int settings share one check.
  std::function<QString(TProgramParams&)> read;
};

class KeptSettings : public ParamsFixture, public ::testing::WithParamInterface<KeptCase> {
 protected:
  QString Read() { return GetParam().read(params); }
};

TEST_P(KeptSettings, AreReadFromMemoryUntilTheDatabaseIsWritten) {
  const QString key = QString::fromUtf8(GetParam().key);
  Store(key, QString::fromUtf8(GetParam().first));
  // This first read fills the in-memory copy.
  const QString first = Read();
  // A statement past TProgramData is not seen: the value read before is kept, no query runs.
  data.ProgConnection.ExecSQL(QStringLiteral("UPDATE Options SET O_Value='%1' WHERE O_Name='%2'")
                                  .arg(QString::fromUtf8(GetParam().second), key));
  EXPECT_EQ(Read(), first);
  // Any write through TProgramData is: the new value is read at once.
  Store(QStringLiteral("unrelated"), QStringLiteral("x"));
  const QString second = Read();
  // The raw UPDATE already put the second value in the row. Writing an unrelated key through
  // TProgramData drops the copy, so this read picks that value up.
  EXPECT_NE(second, first);
  Store(key, QString::fromUtf8(GetParam().first));
  EXPECT_EQ(Read(), first);
  // A write through ExecQuery also counts as a write through TProgramData and drops the copy.
  data.ExecQuery(QStringLiteral("UPDATE Options SET O_Value=:v WHERE O_Name=:n"),
                 {{QStringLiteral("v"), QString::fromUtf8(GetParam().second)}, {QStringLiteral("n"), key}});
  EXPECT_EQ(Read(), second);
  // A reconnect reads again too.
  data.ProgConnection.ExecSQL(QStringLiteral("UPDATE Options SET O_Value='%1' WHERE O_Name='%2'")
                                  .arg(QString::fromUtf8(GetParam().first), key));
  // The raw UPDATE above changed only the row; reconnecting is what makes the restored first value
  // visible.
  ASSERT_TRUE(data.ConnectToBase(path));
  EXPECT_EQ(Read(), first);
}

INSTANTIATE_TEST_SUITE_P(
    Kept, KeptSettings,
    ::testing::Values(KeptCase{"NeedShutdown", "NeedShutdown", "1", "0",
                               [](TProgramParams& p) { return QString::number(p.NeedShutdown()); }},
                      KeptCase{"HomeFlag", "HOME_Flag", "1", "0",
                               [](TProgramParams& p) { return QString::number(p.HomeFlag()); }},
                      KeptCase{"MaxActiveTorrents", "MaxActiveTorrents", "7", "9",
                               [](TProgramParams& p) { return QString::number(p.MaxActiveTorrents()); }},
                      KeptCase{"RefreshInterval", "RefreshInterval", "500", "700",
                               [](TProgramParams& p) { return QString::number(p.RefreshInterval()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsFixture, AKeptSettingChangedThroughItsSetterIsSeenAtOnce) {
  EXPECT_FALSE(params.NeedShutdown());
  // The setter updates the in-memory copy, so the next read returns true at once.
  params.SetNeedShutdown(true);
  EXPECT_TRUE(params.NeedShutdown());
  params.SetNeedShutdown(false);
  EXPECT_FALSE(params.NeedShutdown());
  EXPECT_EQ(params.MaxActiveTorrents(), 20);
  params.SetMaxActiveTorrents(4);
  EXPECT_EQ(params.MaxActiveTorrents(), 4);
  // A closed connection is asked all the same, so its failure shows.
  data.ProgConnection.Close();
  // A failed flag read stays quiet and gives false, while MaxActiveTorrents raises on the same
  // closed connection.
  EXPECT_FALSE(params.NeedShutdown());
  EXPECT_EQ(ErrorOf([&] { params.MaxActiveTorrents(); }),
            QStringLiteral("Ошибка получения параметра \"MaxActiveTorrents\" из базы данных"));
}

TEST_F(ParamsFixture, OnlyNumbersAboveOneAreWritten) {
  // Values of 1 or less are ignored by both setters, so no row appears for either key.
  params.SetMaxActiveTorrents(1);
  params.SetMaxActiveTorrents(0);
  params.SetRefreshInterval(1);
  EXPECT_TRUE(Stored(QStringLiteral("MaxActiveTorrents")).isEmpty());
  EXPECT_TRUE(Stored(QStringLiteral("RefreshInterval")).isEmpty());
  params.SetMaxActiveTorrents(5);
  params.SetRefreshInterval(2);
  EXPECT_EQ(Stored(QStringLiteral("MaxActiveTorrents")), QStringList{"5"});
  EXPECT_EQ(Stored(QStringLiteral("RefreshInterval")), QStringList{"2"});
  // The setter stores 2 unchanged, but the reader raises it to the floor of 100.
  EXPECT_EQ(params.RefreshInterval(), 100);
}

struct FlagCase {
  const char* name;
  // When set, the same text is stored under both HOME_Flag and NeedShutdown.
  const char* stored;  // nullptr: no row
  bool home;
  bool shutdown;
};

class StoredFlags : public ParamsFixture, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(StoredFlags, ReadAsTheProgramWritesThem) {
  if (GetParam().stored != nullptr) {
    Store(QStringLiteral("HOME_Flag"), QString::fromUtf8(GetParam().stored));
    Store(QStringLiteral("NeedShutdown"), QString::fromUtf8(GetParam().stored));
  }
  EXPECT_EQ(params.HomeFlag(), GetParam().home);
  EXPECT_EQ(params.NeedShutdown(), GetParam().shutdown);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, StoredFlags,
    ::testing::Values(FlagCase{"NoRow", nullptr, true, false}, FlagCase{"Empty", "", true, false},
                      FlagCase{"Zero", "0", true, false}, FlagCase{"One", "1", false, true},
                      FlagCase{"Two", "2", true, false}, FlagCase{"SpacedOne", " 1", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsFixture, FlagsAreWrittenAsTheirTexts) {
  // The inverse holds on write too: SetHomeFlag(false) stores "1", and SetHomeFlag(true) stores
  // "0".
  params.SetHomeFlag(false);
  params.SetNeedShutdown(true);
  EXPECT_EQ(Stored(QStringLiteral("HOME_Flag")), QStringList{"1"});
  EXPECT_EQ(Stored(QStringLiteral("NeedShutdown")), QStringList{"1"});
  params.SetHomeFlag(true);
  params.SetNeedShutdown(false);
  EXPECT_EQ(Stored(QStringLiteral("HOME_Flag")), QStringList{"0"});
  EXPECT_EQ(Stored(QStringLiteral("NeedShutdown")), QStringList{"0"});
}

TEST_F(ParamsFixture, TheWindowRectangleIsStoredAsLeftTopWidthHeight) {
  // Each side goes to its own row, and a negative top is kept as it is.
  params.SetMainRect(QRect(10, -20, 700, 300));
  EXPECT_EQ(Stored(QStringLiteral("main_left")), QStringList{"10"});
  EXPECT_EQ(Stored(QStringLiteral("main_top")), QStringList{"-20"});
  EXPECT_EQ(Stored(QStringLiteral("main_width")), QStringList{"700"});
  EXPECT_EQ(Stored(QStringLiteral("main_height")), QStringList{"300"});
  EXPECT_EQ(params.MainRect(), QRect(10, -20, 700, 300));
  // An empty width and a non-numeric height each fall back alone to 650 and 280, while left and
  // top still come from their rows.
  Store(QStringLiteral("main_width"), QString());
  Store(QStringLiteral("main_height"), QStringLiteral("tall"));
  EXPECT_EQ(params.MainRect(), QRect(10, -20, 650, 280));  // parts without a number keep the default
}

TEST_F(ParamsFixture, CachedFoldersAreWrittenOnlyWhenTheyChange) {
  // The apostrophe shows that the path is bound as data and stored unchanged.
  params.SetDownloadPath(QStringLiteral("/d/it's"));
  EXPECT_EQ(Stored(QStringLiteral("DownloadPath")), QStringList{"/d/it's"});
  // With the table gone any later statement fails, so a call that stays quiet proves no statement
  // ran.
  data.ProgConnection.ExecSQL(QStringLiteral("DROP TABLE Options"));
  // The same value issues no statement (any statement would fail now).
  EXPECT_EQ(ErrorOf([&] { params.SetDownloadPath(QStringLiteral("/d/it's")); }), QString());
  EXPECT_EQ(params.DownloadPath(), QStringLiteral("/d/it's"));
  EXPECT_EQ(ErrorOf([&] { params.SetDownloadPath(QStringLiteral("/e")); }),
            QStringLiteral("Ошибка сохранения параметра \"DownloadPath\" в базу данных"));
  EXPECT_EQ(params.DownloadPath(), QStringLiteral("/e"));  // the cache took it first
}

// Unlike the kept settings, these two are not refreshed by later writes through TProgramData.
// After the first read, "/other" and "2" stay unseen.
TEST_F(ParamsFixture, CachesAreFilledOnceFromTheDatabase) {
  Store(QStringLiteral("PathForTorrents"), QStringLiteral("/t"));
  Store(QStringLiteral("DownFolderStyle"), QStringLiteral("1"));
  EXPECT_EQ(params.PathForTorrents(), QStringLiteral("/t"));
  EXPECT_EQ(params.DownFolderStyle(), TFolderUsingStyle::fusStatic);
  Store(QStringLiteral("PathForTorrents"), QStringLiteral("/other"));
  Store(QStringLiteral("DownFolderStyle"), QStringLiteral("2"));
  EXPECT_EQ(params.PathForTorrents(), QStringLiteral("/t"));
  EXPECT_EQ(params.DownFolderStyle(), TFolderUsingStyle::fusStatic);
}

// Styles map 0 to fusEmpty, 1 to fusStatic and 2 to fusDynamic. fusEmpty is not held in memory, so
// the later "2" is read again as fusDynamic.
TEST_F(ParamsFixture, AStoredEmptyFolderStyleIsReadAgainEachTime) {
  Store(QStringLiteral("DownFolderStyle"), QStringLiteral("0"));
  EXPECT_EQ(params.DownFolderStyle(), TFolderUsingStyle::fusEmpty);
  Store(QStringLiteral("DownFolderStyle"), QStringLiteral("2"));
  EXPECT_EQ(params.DownFolderStyle(), TFolderUsingStyle::fusDynamic);
  params.SetDownFolderStyle(TFolderUsingStyle::fusStatic);
  EXPECT_EQ(Stored(QStringLiteral("DownFolderStyle")), QStringList{"1"});
}

TEST_F(ParamsFixture, DefaultValuesSetDynamicFolderAndNoShutdown) {
  Store(QStringLiteral("NeedShutdown"), QStringLiteral("1"));
  // SetDefaultValues stores DownFolderStyle "2", that is fusDynamic, and resets NeedShutdown to
  // "0" even over a stored "1".
  params.SetDefaultValues(0);
  EXPECT_EQ(Stored(QStringLiteral("DownFolderStyle")), QStringList{"2"});
  EXPECT_EQ(Stored(QStringLiteral("NeedShutdown")), QStringList{"0"});
}

TEST_F(ParamsFixture, DefaultValuesIgnoreFailuresAndErrorsAreRaisedAgainAfterwards) {
  data.ProgConnection.ExecSQL(QStringLiteral("DROP TABLE Options"));
  EXPECT_EQ(ErrorOf([&] { params.SetDefaultValues(0); }), QString());
  // Failures swallowed inside SetDefaultValues do not silence later calls. The flag setters'
  // messages name the method, SetNeedShutdown or SetHomeFlag, rather than the key.
  EXPECT_EQ(ErrorOf([&] { params.SetNeedShutdown(true); }),
            QStringLiteral("Ошибка сохранения параметра \"SetNeedShutdown\" в базу данных"));
}

struct ErrorCase {
  const char* name;
  std::function<void(TProgramParams&)> call;
  // An empty message means the call must not raise.
  const char* message;
};

class FailingAccessors : public ParamsFixture, public ::testing::WithParamInterface<ErrorCase> {};

// A closed connection makes GetOption fail (SetOption alone stays silent, so the write
// cases use a database whose table is gone).
TEST_P(FailingAccessors, RaiseTheirRussianMessage) {
  // Dropping the table makes reads and writes fail while the connection stays open.
  data.ProgConnection.ExecSQL(QStringLiteral("DROP TABLE Options"));
  EXPECT_EQ(ErrorOf([&] { GetParam().call(params); }), QString::fromUtf8(GetParam().message));
}

// A failed HomeFlag read gives false, not the true that a missing row gives, and SetMainRect's
// message names "Main_window_rectangle" rather than a single key.
INSTANTIATE_TEST_SUITE_P(
    Errors, FailingAccessors,
    ::testing::Values(
        ErrorCase{"ReadDownloadPath", [](TProgramParams& p) { p.DownloadPath(); },
                  "Ошибка получения параметра \"DownloadPath\" из базы данных"},
        ErrorCase{"ReadPathForTorrents", [](TProgramParams& p) { p.PathForTorrents(); },
                  "Ошибка получения параметра \"PathForTorrents\" из базы данных"},
        ErrorCase{"ReadDownFolderStyle", [](TProgramParams& p) { p.DownFolderStyle(); },
                  "Ошибка получения параметра \"DownFolderStyle\" из базы данных"},
        ErrorCase{"ReadMaxActiveTorrents", [](TProgramParams& p) { p.MaxActiveTorrents(); },
                  "Ошибка получения параметра \"MaxActiveTorrents\" из базы данных"},
        ErrorCase{"ReadRefreshInterval", [](TProgramParams& p) { p.RefreshInterval(); },
                  "Ошибка получения параметра \"RefreshInterval\" из базы данных"},
        ErrorCase{"WriteDownloadPath", [](TProgramParams& p) { p.SetDownloadPath("/x"); },
                  "Ошибка сохранения параметра \"DownloadPath\" в базу данных"},
        ErrorCase{"WritePathForTorrents", [](TProgramParams& p) { p.SetPathForTorrents("/x"); },
                  "Ошибка сохранения параметра \"PathForTorrents\" в базу данных"},
        ErrorCase{"WriteDownFolderStyle",
                  [](TProgramParams& p) { p.SetDownFolderStyle(TFolderUsingStyle::fusStatic); },
                  "Ошибка сохранения параметра \"DownFolderStyle\" в базу данных"},
        ErrorCase{"WriteMaxActiveTorrents", [](TProgramParams& p) { p.SetMaxActiveTorrents(9); },
                  "Ошибка сохранения параметра \"MaxActiveTorrents\" в базу данных"},
        ErrorCase{"WriteRefreshInterval", [](TProgramParams& p) { p.SetRefreshInterval(900); },
                  "Ошибка сохранения параметра \"RefreshInterval\" в базу данных"},
        ErrorCase{"WriteHomeFlag", [](TProgramParams& p) { p.SetHomeFlag(false); },
                  "Ошибка сохранения параметра \"SetHomeFlag\" в базу данных"},
        ErrorCase{"WriteNeedShutdown", [](TProgramParams& p) { p.SetNeedShutdown(true); },
                  "Ошибка сохранения параметра \"SetNeedShutdown\" в базу данных"},
        ErrorCase{"WriteMainRect", [](TProgramParams& p) { p.SetMainRect(QRect(1, 2, 3, 4)); },
                  "Ошибка сохранения параметра \"Main_window_rectangle\" в базу данных"},
        ErrorCase{"ReadHomeFlagIsQuiet", [](TProgramParams& p) { EXPECT_FALSE(p.HomeFlag()); }, ""},
        ErrorCase{"ReadNeedShutdownIsQuiet", [](TProgramParams& p) { EXPECT_FALSE(p.NeedShutdown()); }, ""},
        ErrorCase{"TotalsAreQuiet",
                  [](TProgramParams& p) {
                    // With the table gone the write is lost without an error, and the read falls
                    // back to the default passed in, 2.5.
                    p.setTotalParam(1, 5);
                    EXPECT_EQ(p.getTotalParam(1, 2.5), 2.5);
                  },
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsFixture, ReadingTheRectanglePassesTheDatabaseErrorOn) {
  data.ProgConnection.Close();
  // MainRect does not wrap the failure: the database layer's ESqlError escapes instead of
  // EProgramParamsError.
  EXPECT_THROW(params.MainRect(), ESqlError);
}

TEST_F(ParamsFixture, TheTotalsAreSavedAndLoadedTogetherUnderTheirOwnKeys) {
  // The fields run DownSize, UpSize, Count, MaxDownSpeed, MaxUpSpeed, as the checks below confirm.
  params.SaveTotals(TStoredTotals{5e9, 7e8, 3, 3e6, 1e5});
  const TStoredTotals back = params.LoadTotals();
  EXPECT_EQ(back.DownSize, 5e9);
  EXPECT_EQ(back.UpSize, 7e8);
  EXPECT_EQ(back.Count, 3.0);
  EXPECT_EQ(back.MaxDownSpeed, 3e6);
  EXPECT_EQ(back.MaxUpSpeed, 1e5);
  // The same values can be read one at a time through getTotalParam by TTotalParam index, so both
  // routes use the same keys.
  EXPECT_EQ(params.getTotalParam(static_cast<int>(TTotalParam::UpSize), -1), 7e8);
  EXPECT_EQ(params.getTotalParam(static_cast<int>(TTotalParam::MaxUpSpeed), -1), 1e5);
}

TEST_F(ParamsFixture, TotalsWithoutAKeyNeverTouchTheDatabase) {
  data.ProgConnection.Close();
  // Code 3 neither reads nor writes: with the connection closed, the read still returns the
  // default 7.5 and the write raises nothing.
  EXPECT_EQ(params.getTotalParam(3, 7.5), 7.5);
  EXPECT_NO_THROW(params.setTotalParam(3, 1.0));
  EXPECT_EQ(TProgramParams::TotalParamKey(1), QStringLiteral("total_DownSize"));
  EXPECT_EQ(TProgramParams::TotalParamKey(2), QStringLiteral("total_UpSize"));
  EXPECT_EQ(TProgramParams::TotalParamKey(5), QStringLiteral("total_Count"));
  EXPECT_EQ(TProgramParams::TotalParamKey(11), QStringLiteral("maxDownSpeed"));
  EXPECT_EQ(TProgramParams::TotalParamKey(12), QStringLiteral("maxUpSpeed"));
  // Only codes 1, 2, 5, 11 and 12 have keys here; code 4 gives an empty one.
  EXPECT_EQ(TProgramParams::TotalParamKey(4), QString());
}

TEST_F(ParamsFixture, TotalsSurviveAChangeOfTheUsersLocale) {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  params.setTotalParam(1, 1234.5);
  params.setTotalParam(2, 123456789012345.0);
  params.setTotalParam(11, 0.25);
  // Under a Russian default locale the value is still stored with a decimal point, so the text
  // does not depend on the locale.
  EXPECT_EQ(Stored(QStringLiteral("total_DownSize")), QStringList{"1234.5"});
  EXPECT_EQ(params.getTotalParam(1, 0), 1234.5);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(params.getTotalParam(1, 0), 1234.5);
  // 123456789012345 comes back exactly, so the stored text keeps full precision rather than
  // rounding.
  EXPECT_EQ(params.getTotalParam(2, 0), 123456789012345.0);
  EXPECT_EQ(params.getTotalParam(11, 0), 0.25);
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(params.getTotalParam(1, 0), 1234.5);
}

// Written under a Russian desktop (the C library and Qt with a decimal comma), read back under
// another whose C library and Qt use a point.
TEST_F(ParamsFixture, TotalsWrittenUnderOneCLocaleReadBackUnderAnother) {
  {
    // The scope sets both the C library locale and the Qt default for this block and undoes them
    // when it ends.
    mttest::TLocaleScope ru("ru_RU.UTF-8", QLocale(QLocale::Russian, QLocale::Russia));
    if (!ru.Active()) GTEST_SKIP() << "ru_RU.UTF-8 is not generated on this machine";
    params.setTotalParam(1, 1234.5);
    params.setTotalParam(12, 0.125);
    EXPECT_EQ(Stored(QStringLiteral("total_DownSize")), QStringList{"1234.5"});
    EXPECT_EQ(params.getTotalParam(1, 0), 1234.5);
  }
  // This second scope starts only after the Russian one has ended, so the reads run under a
  // point-decimal C library and Qt.
  mttest::TLocaleScope c("C.UTF-8", QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(params.getTotalParam(1, 0), 1234.5);
  EXPECT_EQ(params.getTotalParam(12, 0), 0.125);
}

TEST_F(ParamsFixture, TotalsWrittenInTheUsersOwnFormatStillRead) {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  Store(QStringLiteral("total_UpSize"), QStringLiteral("1,234"));  // a decimal comma, not grouping
  Store(QStringLiteral("total_Count"), QStringLiteral("3"));
  Store(QStringLiteral("maxUpSpeed"), QStringLiteral("fast"));
  // With the Russian default, "1,234" is read as 1.234, so the reader also accepts a decimal comma
  // in the default locale's format.
  EXPECT_DOUBLE_EQ(params.getTotalParam(2, 0), 1.234);
  EXPECT_EQ(params.getTotalParam(5, 0), 3.0);
  // Non-numeric text falls back to the default passed in, 9.0, just as a missing row does below.
  EXPECT_EQ(params.getTotalParam(12, 9.0), 9.0);
  EXPECT_EQ(params.getTotalParam(1, 8.0), 8.0);  // no row
}

}  // namespace
