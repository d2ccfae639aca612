/*
 * Fakes the hand-over channel in one process: blocks live in process-wide maps keyed by name,
 * guarded by one mutex. The first Open of a name makes a zeroed block of aSize bytes and its
 * channel's handler the one reached; later opens share the block and raise its user count. A send
 * from any channel of the name calls that handler, and the last channel destroyed erases the
 * block.
 */
#include "support/TFakeHandOverChannel.h"

#include <functional>
#include <map>
#include <mutex>

#include <QByteArray>

namespace {

struct TFakeBlock {
  QByteArray bytes;
  int users = 0;
  std::function<bool(const THandOverRequest&)>* handler = nullptr;
};

std::mutex gFakeMutex;
std::map<QString, TFakeBlock>& FakeBlocks() {
  static std::map<QString, TFakeBlock> blocks;
  return blocks;
}
std::map<QString, bool>& FakeUnusable() {
  static std::map<QString, bool> names;
  return names;
}

class TFakeHandOverChannel final : public THandOverChannel {
 public:
  ~TFakeHandOverChannel() override {
    if (FName.isEmpty()) return;
    std::lock_guard lock(gFakeMutex);
    TFakeBlock& block = FakeBlocks()[FName];
    // Only the creating channel clears the handler, so later sends return false instead of calling
    // a destroyed function.
    if (block.handler == &FHandler) block.handler = nullptr;
    if (--block.users == 0) FakeBlocks().erase(FName);
  }
  TOpen Open(const QString& aName, int aSize) override {
    std::lock_guard lock(gFakeMutex);
    if (FakeUnusable()[aName]) {
      FReason = kFakeHandOverFailReason;
      return TOpen::Failed;
    }
    FName = aName;
    TFakeBlock& block = FakeBlocks()[aName];
    // Zero users means this open made the block; a later open keeps the block's bytes and size.
    const bool created = block.users++ == 0;
    if (created) {
      block.bytes = QByteArray(aSize, '\0');
      block.handler = &FHandler;
    }
    return created ? TOpen::Created : TOpen::Opened;
  }
  unsigned char* Data() override {
    if (FName.isEmpty()) return nullptr;
    std::lock_guard lock(gFakeMutex);
    return reinterpret_cast<unsigned char*>(FakeBlocks()[FName].bytes.data());
  }
  bool SendHandOver(const THandOverRequest& aRequest) override {
    std::function<bool(const THandOverRequest&)> handler;
    {
      std::lock_guard lock(gFakeMutex);
      auto it = FakeBlocks().find(FName);
      if (it == FakeBlocks().end() || !it->second.handler) return false;
      // Copied out so the handler runs after the lock is released and can itself open or send.
      handler = *it->second.handler;
    }
    return handler ? handler(aRequest) : false;
  }
  void SetHandOverHandler(std::function<bool(const THandOverRequest&)> aHandler) override {
    FHandler = std::move(aHandler);
  }
  QString FailReason() const override { return FReason; }

 private:
  QString FName;
  QString FReason;
  std::function<bool(const THandOverRequest&)> FHandler;
};

}  // namespace

std::unique_ptr<THandOverChannel> CreateFakeHandOverChannel() {
  return std::make_unique<TFakeHandOverChannel>();
}

void SetFakeHandOverUnusable(const QString& aName, bool aUnusable) {
  std::lock_guard lock(gFakeMutex);
  FakeUnusable()[aName] = aUnusable;
}
