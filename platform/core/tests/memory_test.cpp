#include "platform/core/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

TEST(ReleaseFreeMemory, AWorkersFreedAllocationsLeaveTheProcess) {
  constexpr int kBlocks = 64 * 1024;  // 64 MB in blocks of 1 KB, below the allocator's mmap size
  std::unique_ptr<char[]> last;
  std::thread worker([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[1024]);
      for (int j = 0; j < 1024; j += 256) blocks.back()[j] = char(i + j);
    }
    // One block still in use at the arena's top keeps the allocator from shrinking it itself.
    last = std::move(blocks.back());
    blocks.pop_back();
  });
  worker.join();
  const double before = residentMegabytes();
  releaseFreeMemory();
  const double after = residentMegabytes();
  EXPECT_GT(before - after, 40.0) << "resident " << before << " MB, then " << after << " MB";
  EXPECT_EQ(last[0], char(kBlocks - 1));
}

long minorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Allocates `bytes`, writes every page, frees them; returns the page faults that took.
long faultsOfABuffer(std::size_t bytes) {
  const long before = minorFaults();
  auto* buffer = static_cast<char*>(std::malloc(bytes));
  for (std::size_t i = 0; i < bytes; i += 4096) buffer[i] = char(i);
  const long faults = minorFaults() - before;
  // Read back, so that the compiler keeps the buffer.
  const volatile char seen = buffer[bytes / 2];
  (void)seen;
  std::free(buffer);
  return faults;
}

// The allocator's settings are the process's, so each case runs in a child of its own.
TEST(KeepFreedMemoryForReuse, ALargeBufferFreedAndAllocatedAgainComesBackWithoutFaultingItsPagesIn) {
  EXPECT_EXIT(
      {
        keepFreedMemoryForReuse();
        constexpr std::size_t kBytes = 96u << 20;  // far above the size that would get a mapping of its own
        const long first = faultsOfABuffer(kBytes);
        const long again = faultsOfABuffer(kBytes);
        const double held = residentMegabytes();
        releaseFreeMemory();
        const double released = residentMegabytes();
        std::fprintf(stderr, "faults %ld then %ld; resident %.0f MB, released %.0f MB\n", first, again, held, released);
        // Pages: 24,576 the first time.
        std::exit(first > 20000 && again < 1000 && held - released > 80 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A stored pass's buffers are freed by one thread (an encoder's lane, a track's decode) and
// allocated again by another: kept per thread, each would hold its own.
TEST(KeepFreedMemoryForReuse, ABufferOneThreadFreedComesBackToAnotherWithoutFaultingItsPagesIn) {
  // A fresh process, as at the start of `main`: the threads of the tests before would have made
  // their own heaps already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        keepFreedMemoryForReuse();
        constexpr std::size_t kBytes = 32u << 20;  // within what one of a thread's heaps holds
        std::mutex mutex;
        std::condition_variable changed;
        bool freed = false;
        bool done = false;
        long first = 0;
        // The first thread stays while the second allocates, as a lane waits for its next window.
        std::thread freeing([&] {
          first = faultsOfABuffer(kBytes);
          std::unique_lock lock(mutex);
          freed = true;
          changed.notify_all();
          changed.wait(lock, [&] { return done; });
        });
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return freed; });
        }
        long again = 0;
        std::thread([&] { again = faultsOfABuffer(kBytes); }).join();
        {
          std::lock_guard lock(mutex);
          done = true;
        }
        changed.notify_all();
        freeing.join();
        std::fprintf(stderr, "faults %ld, then %ld on another thread\n", first, again);
        // Pages: 8,192 the first time.
        std::exit(first > 6000 && again < 500 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
