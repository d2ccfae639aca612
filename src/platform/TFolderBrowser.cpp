/*
 * Keeps the current folder chooser in an atomic pointer; until one is set, or after null is set, a
 * stub answers every request as cancelled.
 */
#include "platform/TFolderBrowser.h"

#include <atomic>

namespace {

class TNoFolderBrowser final : public TFolderBrowser {
 public:
  bool Browse(const QString&, QString&) override { return false; }
};

TNoFolderBrowser gNone;
std::atomic<TFolderBrowser*> gBrowser{&gNone};

}  // namespace

TFolderBrowser& FolderBrowser() {
  return *gBrowser.load(std::memory_order_acquire);
}

void SetFolderBrowser(TFolderBrowser* aBrowser) {
  gBrowser.store(aBrowser ? aBrowser : &gNone, std::memory_order_release);
}
