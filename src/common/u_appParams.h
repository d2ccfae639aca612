// What the program knows about itself and its start (twAppParams, the instance AppParams).
#pragma once

#include <array>

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the program knows about itself and its start: the command line and the launch
// regime it selects, its file, name and version, the per-user folder with the file names
// derived from it, the captions, and who the user is. One instance, AppParams, made by
// main before the application object; read-only after start-up. Paths use "/".
class twAppParams {
 public:
  // aArgs is the command line with the program path first (argument 0).
  // aSubDir names the per-user folder (empty: the program's own name).
  //   main: twAppParams(args, 0, 0, 3, "MorvaneTorrent", "ini", "std", true)
  // Throws when the version record cannot be read.
  twAppParams(const QStringList& aArgs, int aRg, int aSetType, int averPrec, const QString& aSubDir,
              const QString& aSettingsExt, const QString& aResExt, bool aOneFlag);
  virtual ~twAppParams() = default;

  twAppParams(const twAppParams&) = delete;
  twAppParams& operator=(const twAppParams&) = delete;

  // The command line of main() as a list, argument 0 first.
  static QStringList ArgsFromMain(int argc, char** argv);

  // Launch regime of one argument: -1 "UNINSTALL", 1 "INSTALL" (the word, in any case,
  // starting at the first or second character, and no "." in the argument), else 0.
  //   UNINSTALL, /uninstall, xUNINSTALL -> -1;  INSTALL, /install, INSTALLER -> 1;
  //   REINSTALL, setup.INSTALL, UNINSTALL.x, C:/x/INSTALL -> 0
  static int RegimeOfArgument(const QString& aArg);

  // Sets AppLangName, appCaption ("MorvaneTorrent - 1.0.2") and dlgCaptionPart.
  void FillCaptions(const QString& appLName, const QString& appCapt, int aSign);

  // The uninstall regime: deletes the per-user folder with everything in it. Only a
  // folder that this object really made (createErrorCode 0) is ever touched; links inside
  // are removed, never followed. True when nothing is left of it (also when there was
  // nothing to delete); false once any entry could not be removed.
  bool DeleteUserFiles(bool aDeleteDir);

  // The number of command-line arguments after the program path (all of them, also those
  // beyond the tenth that runParams does not keep).
  int ParamCount() const { return FArgs.isEmpty() ? 0 : int(FArgs.size()) - 1; }

  QString runRegimeToStr() const;
  // "MorvaneTorrent(1.0.2),ut=admin,os=linux6(64),appRG=0;" ; empty for agRegime 11.
  QString getShortInfo(int agRegime) const;
  // runParams[0..10] each followed by aDivider, then ">" + argument + aDivider beyond.
  QString getCommandStr(const QString& aDivider) const;
  // True when aSiteVersionStr is newer than versionStr.
  bool IsUpdatedFromVersion(const QString& aSiteVersionStr) const;
  virtual bool CloseApplication() { return true; }

  // The record's fields as the launch rules name them; some (runCount, flHyber, uRegime...) wait for their
  // callers.
  QString GUIDStr;
  quint32 ID = 0;     // product number, 49 once main has set it
  int runRegime = 0;  // -1 uninstall, 1 install, 0 any other start
  QString runParam1;
  std::array<QString, 11> runParams;  // [0] program path trimmed, [1..10] arguments
  std::array<QString, 16> aCommands;
  std::array<int, 4> versionNums{};
  std::array<QString, 8> aPaw;
  QString versionStr;      // "1.0.2" with versionPrecision parts
  QString versionTrimStr;  // rebuilt from versionNums
  int versionPrecision = 0;
  QString versionTypeStr;
  int runCount = 0;
  bool flAutorun = false;
  bool flOneInstance = false;
  QString aFileName;  // program file, full path
  QString aFilePath;  // its folder, ending in "/"
  QString AppName;    // program file name without folder and extension
  QString appSubDirectory;
  QString AppLangName;
  QString appCaption;
  QString dlgCaptionPart;
  QString aPath;
  QString userPath;  // per-user folder, ending in "/"
  QString settingsFilename;
  QString resFilename;
  QString logFilename;
  int settingsType = 0;
  bool flHyber = false;
  QDateTime flHyberTime;
  int userType = 0;  // 0 user, 1 in an administrator group, 2 elevated, -1 unknown
  QString userTypeStr;
  QString userName;
  QString dbUserName;
  bool userNewFlag = false;
  bool dbUserNewFlag = false;
  QDateTime aStartTime;
  int createErrorCode = 0;  // CreateAppCurrentUserDirectory's code; 0: userPath was made
  int uRegime = 0;
  int debugRegime = 0;
  bool oldWinFlag = false;
  int osVersionNum = 0;
  QString osAbb;
  bool os64 = false;
  int appExitSign = -1;  // -1 go on starting, 0 end quietly, 1 hand-over memory unavailable,
                         // 3 the running instance did not take the hand-over

 private:
  QStringList FArgs;
};

// The process-wide instance; null until main creates it.
extern twAppParams* AppParams;
