/*
 * Serves the version compiled in from MtVersion.h by default; SetVersionRecord swaps in another
 * record through an atomic pointer, and nullptr restores the built-in one.
 */
#include "platform/TVersionRecord.h"

#include <atomic>

#include "MtVersion.h"

namespace {

class TBuiltInVersion final : public TVersionRecord {
 public:
  // Always reports present, since every number comes from the build itself.
  TVersionInfo Read() override {
    TVersionInfo v;
    v.present = true;
    v.major = MT_VERSION_MAJOR;
    v.minor = MT_VERSION_MINOR;
    v.patch = MT_VERSION_PATCH;
    v.build = MT_VERSION_BUILD + 0;
    v.fileVersion = QStringLiteral(MT_VERSION_TEXT);
    return v;
  }
};

TBuiltInVersion gBuiltIn;
std::atomic<TVersionRecord*> gRecord{&gBuiltIn};

}  // namespace

TVersionRecord& VersionRecord() {
  return *gRecord.load(std::memory_order_acquire);
}

void SetVersionRecord(TVersionRecord* aRecord) {
  gRecord.store(aRecord ? aRecord : &gBuiltIn, std::memory_order_release);
}
