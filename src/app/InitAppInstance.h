// The launch rules decided before any window exists: one instance per user, the install and
// uninstall words of the command line, the hand-over to a first start.
#pragma once

#include <QString>

// The launch rules, decided before any window exists. Every refusal is quiet (nothing is
// shown and the process ends with exit code 0) except a hand-over that was not taken.
// A start never comes up beside a running instance of the same user.
//
//   situation                                            outcome              appExitSign
//   hand-over cannot be made (name held by another       the rules below, as  -1 on a start
//     user, no socket)                                   the only instance;
//                                                        the reason on stderr
//                                                        and in "wHandOver"
//   another instance runs                                message 1110 to it   0
//   another instance runs but does not take the message  a line on stderr with 3
//     within its bound (stopped, hung, unreachable, no   its process id and    (kHandOver-
//     window yet)                                        how to end it; the    NotTaken-
//                                                        caller also shows it  ExitCode)
//                                                        where a display is
//   first instance, UNINSTALL                            per-user folder gone 0
//   first instance, INSTALL                              quiet end            0
//   no arguments                                         start                -1
//   one argument ("a", "x.torrent", ...)                 quiet end            0
//   two or more: first < 0, second empty or < 0          quiet end            0
//   two or more otherwise ("5 7", "abc def", "-5x 7")    start                -1
//
// On a start it also reads the INI file's section "CONFIG" (the file is made empty when
// missing) and sets the crash-report subject. Uses AppParams; makes MDataHandling and,
// on a start, IniSettings. Needs no application object (and nothing that needs a display):
// the program decides before it makes one. True: start-up goes on.
bool InitAppInstance();

// The exit code, and the text for the user (Russian, without the program's name), of a later
// start whose request the running instance did not take; the text is empty otherwise.
inline constexpr int kHandOverNotTakenExitCode = 3;
QString HandOverNotTakenText();

// A command-line number as the launch rules read it: optional blanks, an optional sign,
// then decimal digits, or hexadecimal ones after "$", "x", "X", "0x" or "0X". A number too
// large for aBits (32 or 64) keeps its sign and stops at the type's limit. Any other text
// reads as the value of the decimal digits at its start, without its sign:
//   "7" -> 7   " -3" -> -3   "$1F" -> 31   "-0x10" -> -16   "-5x" -> 5   "abc" -> 0
//   "-99999999999" (32) -> -2147483648
qint64 ReadLaunchNumber(const QString& aText, int aBits);

// The argument rule alone: aCount arguments, the first two as given.
bool LaunchArgumentsAllowStart(int aCount, const QString& aFirst, const QString& aSecond);

// Names shared by the two starts of the program.
inline const QString kInstanceIdent = QStringLiteral("WENDLORXE82");
inline const QString kMainWindowClass = QStringLiteral("FMTFMain");
