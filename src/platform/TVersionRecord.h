// The program file's version record (TVersionRecord), with a fake for tests.
#pragma once

#include <QString>

// The program file's version record: four numbers and the file-version text. The real
// record comes from the build (the project version); tests install a fake, also one
// without a record.
struct TVersionInfo {
  bool present = false;  // false: the program carries no version record
  quint16 major = 0;
  quint16 minor = 0;
  quint16 patch = 0;
  quint16 build = 0;
  QString fileVersion;  // e.g. "3.0.28.0"
};

class TVersionRecord {
 public:
  virtual ~TVersionRecord() = default;
  virtual TVersionInfo Read() = 0;
};

// Never null. SetVersionRecord(nullptr) brings back the built-in record.
TVersionRecord& VersionRecord();
void SetVersionRecord(TVersionRecord* aRecord);
