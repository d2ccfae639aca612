// Version texts: the program's own version and dotted version numbers.
#pragma once

#include <QString>

// Version texts: the program's own version and dotted version numbers.

// The program's version with aPrecision parts (1 to 4): 3.0.28.0 read with precision 3
// gives "3.0.28". Empty when the program carries no version record. Throws
// std::runtime_error "GetAppVersion Error" when the record cannot be read.
QString GetAppVersion(int aPrecision);

// Splits s at each "." and stores at most maxCount parts in nums (negative values as 0;
// a part that is not a number gives its leading digits, 0 when none). Returns the number
// of parts, which may exceed maxCount. "1.0.2.7", maxCount 3 -> 1,0,2 and 4; "" -> 0.
int ParseVersionNums(const QString& s, int* nums, int maxCount);

// True when siteVer is newer than fileVer, compared part by part as numbers:
// 1.0.2 < 1.0.10; 1.2 against 1.2.1 is false (only the common parts count).
bool CompareVersionStrings(const QString& fileVer, const QString& siteVer);

// A version part read as a number: leading blanks, an optional sign and the leading
// digits; "12ab" -> 12, "x" -> 0, "-5" -> -5. Saturates at the 32-bit limits.
int ReadVersionPart(const QString& aPart);
