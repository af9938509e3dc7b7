#include "platform/core/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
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

}  // namespace
}  // namespace platform
