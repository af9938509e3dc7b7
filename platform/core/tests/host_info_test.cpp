/*
 * Exercises the host queries in two ways: the parsers read small files written into a temporary
 * directory, so their results are fixed, while the live queries are checked only for relations
 * that hold whatever the machine's size.
 */
#include "platform/core/host_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"

namespace platform {
namespace {

// The stream is a temporary, so it is flushed and closed before the path is returned and read.
// Binary mode writes the text unchanged.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(HostInfo, ProcessorNameFromX86AndArmCpuinfo) {
  testing::TemporaryDirectory dir;
  // Two "model name" lines show that the first one wins.
  auto x86 = writeFile(dir.path() / "x86", "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                           "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
                                           "processor\t: 1\nmodel name\t: other\n");
  auto arm = writeFile(dir.path() / "arm", "processor\t: 0\nBogoMIPS\t: 108.00\n\n"
                                           "Hardware\t: BCM2835\nModel\t\t: Raspberry Pi 4 Model B\n");
  auto bare = writeFile(dir.path() / "bare", "processor\t: 0\nBogoMIPS\t: 50.00\n");
  EXPECT_EQ(HostInfo::processorName(x86), "Intel(R) Xeon(R) CPU @ 2.20GHz");
  // "Hardware" stands before "Model" in this file, so it is taken although the lookup lists
  // "Model" first.
  EXPECT_EQ(HostInfo::processorName(arm), "BCM2835");
  EXPECT_EQ(HostInfo::processorName(bare), std::nullopt);
  EXPECT_EQ(HostInfo::processorName(dir.path() / "missing"), std::nullopt);
}

TEST(HostInfo, MachineModelStopsAtNul) {
  testing::TemporaryDirectory dir;
  // The explicit length, 14 characters plus the NUL, is needed because construction from the bare
  // literal would stop before the NUL.
  auto model = writeFile(dir.path() / "model", std::string("Raspberry Pi 4\0", 15));
  EXPECT_EQ(HostInfo::machineModel(model), "Raspberry Pi 4");
  EXPECT_EQ(HostInfo::machineModel(dir.path() / "missing"), std::nullopt);
}

TEST(HostInfo, ResidentMemoryFromStatusInBytes) {
  testing::TemporaryDirectory dir;
  // The peak stands before the current figure, so a lookup by position rather than by key would
  // swap them.
  auto status = writeFile(dir.path() / "status",
                          "Name:\ttest\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\n");
  EXPECT_EQ(HostInfo::residentMemoryBytes(status), 1024u * 1024u);
  EXPECT_EQ(HostInfo::peakResidentMemoryBytes(status), 2048u * 1024u);
  auto empty = writeFile(dir.path() / "empty", "Name:\ttest\n");
  EXPECT_EQ(HostInfo::residentMemoryBytes(empty), std::nullopt);

  // The current figure is read before the peak, so growth between the two reads can only raise the
  // peak.
  auto live = HostInfo::residentMemoryBytes();
  auto peak = HostInfo::peakResidentMemoryBytes();
  ASSERT_TRUE(live && peak);
  EXPECT_GT(*live, 0u);
  EXPECT_GE(*peak, *live);
}

TEST(HostInfo, DistributionNameUnquoted) {
  testing::TemporaryDirectory dir;
  // The NAME line comes first and must be passed over, since the match is on the whole key at the
  // line's start.
  auto release = writeFile(dir.path() / "os-release",
                           "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_EQ(HostInfo::distributionName(release), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(HostInfo::distributionName(dir.path() / "missing"), std::nullopt);
}

TEST(HostInfo, LiveMachineFigures) {
  EXPECT_EQ(HostInfo::kernelName(), "Linux");
  EXPECT_FALSE(HostInfo::kernelRelease().empty());
  // Configured processors include those offline or outside this process's affinity mask, so this
  // count is the upper bound.
  EXPECT_GE(HostInfo::processorCount(), HostInfo::activeProcessorCount());
  EXPECT_GE(HostInfo::activeProcessorCount(), 1);
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(HostInfo::physicalMemoryBytes());
  EXPECT_GT(*HostInfo::physicalMemoryBytes(), 0u);
  // The tests run natively: the compiled architecture is the kernel's.
  EXPECT_FALSE(HostInfo::isTranslated());
  std::string machine = HostInfo::kernelMachine();
  std::string compiled = HostInfo::compiledArchitecture();
  // Accepts the one pair of differing names for the same 64-bit ARM architecture.
  EXPECT_TRUE(machine == compiled || (compiled == "arm64" && machine == "aarch64")) << machine;
}

}  // namespace
}  // namespace platform
