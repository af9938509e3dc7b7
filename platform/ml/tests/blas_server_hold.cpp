#include "platform/ml/tests/blas_server_hold.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::ml::testing {
namespace {

// OpenBLAS's entry that splits a level-1 routine over its threads and runs it in the server.
using Level1Thread = int (*)(int mode, long m, long n, long k, void* alpha, void* a, long lda, void* b, long ldb,
                             void* c, long ldc, int (*routine)(), int threads);
constexpr int kSingleReal = 0x2;

struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  int workDone = 0;
};

// The routine each server thread runs: it keeps the server until the hold is released.
int occupy(long, long, long, float, float*, long, float*, long, float* c, long, void*) {
  auto* hold = reinterpret_cast<Hold*>(c);
  std::unique_lock lock(hold->mutex);
  hold->entered = true;
  hold->changed.notify_all();
  hold->changed.wait(lock, [&] { return hold->released; });
  return 0;
}

}  // namespace

std::optional<int> finishedBesideAHeldBlasServer(const std::vector<std::function<void()>>& works,
                                                 std::chrono::seconds bound) {
  void* openblas = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_NOLOAD);
  auto level1Thread = openblas ? reinterpret_cast<Level1Thread>(dlsym(openblas, "blas_level1_thread")) : nullptr;
  if (level1Thread == nullptr) return std::nullopt;

  Hold hold;
  std::thread holder([&] {
    float alpha = 0;
    // Two parts of a routine, each taken by a thread of the server.
    level1Thread(kSingleReal, 2, 0, 0, &alpha, nullptr, 0, nullptr, 0, &hold, 0, reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(&occupy)), 2);
  });
  std::unique_lock lock(hold.mutex);
  EXPECT_TRUE(hold.changed.wait_for(lock, bound, [&] { return hold.entered; })) << "the server was never entered";
  lock.unlock();

  std::vector<std::thread> workers;
  for (const auto& work : works) {
    workers.emplace_back([&] {
      work();
      std::lock_guard done(hold.mutex);
      hold.workDone += 1;
      hold.changed.notify_all();
    });
  }
  lock.lock();
  int seen = 0;
  while (seen < static_cast<int>(works.size()) &&
         hold.changed.wait_for(lock, bound, [&] { return hold.workDone > seen; })) {
    seen = hold.workDone;
  }
  hold.released = true;
  hold.changed.notify_all();
  lock.unlock();
  holder.join();
  for (auto& worker : workers) worker.join();
  return seen;
}

}  // namespace platform::ml::testing
