/*
 * Tests the one-line host description, the memory and kernel parameter helpers behind it, and the
 * performance metrics with their JSON and text forms. Summaries are checked twice: against a fixed
 * host, where the whole line is known, and against the running machine, where only its shape is.
 * The reporter test depends on process-wide state, since the shared reporter logs just once.
 */
#include "vantrel/shared/system_info.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "platform/core/host_info.h"
#include "platform/log/log_sinks.h"
#include "vantrel/shared/asr_performance_metrics.h"

namespace vantrel {
namespace {

SystemInfo::Host sampleHost() {
  SystemInfo::Host host;
  host.system = "Linux 6.1.0";
  host.architecture = "x86_64";
  host.processorName = "AMD EPYC 7B13";
  host.machineModel = "Board X";
  // Active and total counts differ so that a swap would show in cores=6/8.
  host.activeProcessorCount = 6;
  host.processorCount = 8;
  // 32 * 2^30 bytes, which the summary prints as 32 GB: units are powers of 1024.
  host.physicalMemoryBytes = 32ull << 30;
  return host;
}

TEST(SystemInfo, SummaryLineAndChipFallbacks) {
  auto host = sampleHost();
  EXPECT_EQ(SystemInfo::summary(host),
            "Linux 6.1.0, arch=x86_64, chip=AMD EPYC 7B13, cores=6/8, mem=32 GB, rosetta=false");
  // The chip falls back step by step: processor name, then machine model, then UnknownChip.
  host.processorName.reset();
  host.translated = true;
  EXPECT_EQ(SystemInfo::summary(host), "Linux 6.1.0, arch=x86_64, chip=Board X, cores=6/8, mem=32 GB, rosetta=true");
  host.machineModel.reset();
  EXPECT_NE(SystemInfo::summary(host).find("chip=UnknownChip,"), std::string::npos);
}

TEST(SystemInfo, LiveSummaryNamesTheCompiledArchitecture) {
  std::string line = SystemInfo::summary();
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(line.rfind("Linux ", 0), 0u) << line;
  EXPECT_NE(line.find(std::string(", arch=") + platform::HostInfo::compiledArchitecture() + ", "), std::string::npos) << line;
  // The pattern is anchored at the end alone, because the chip text before it varies by machine.
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(, cores=\d+/\d+, mem=[0-9.]+ [KMGT]B, rosetta=(true|false)$)"))) << line;
  ASSERT_TRUE(SystemInfo::residentMemoryBytes());
  EXPECT_GE(*SystemInfo::peakResidentMemoryBytes(), *SystemInfo::residentMemoryBytes());
}

TEST(SystemInfo, MemoryCountText) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "Zero KB"},           {1, "1 byte"},          {512, "512 bytes"},
               {2048, "2 KB"},           {1536 * 1024, "1.5 MB"}, {16ull << 30, "16 GB"},
               {(1ull << 30) * 31 + (1ull << 30) / 4, "31.25 GB"}};
  for (const auto& c : cases) EXPECT_EQ(SystemInfo::memoryCountText(c.bytes), c.text) << c.bytes;
}

TEST(SystemInfo, KernelParametersByDottedName) {
  EXPECT_EQ(SystemInfo::sysctlString("kernel.ostype"), "Linux");
  EXPECT_EQ(SystemInfo::sysctlString("machdep.cpu.brand_string"), std::nullopt);
  // A name that is a path, not a dotted parameter, gives no value.
  EXPECT_EQ(SystemInfo::sysctlString("../etc/passwd"), std::nullopt);
  EXPECT_EQ(SystemInfo::sysctlString(""), std::nullopt);
}

TEST(SystemInfoReporter, LogsTheHostLineOnce) {
  auto capture = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(capture);
  auto& reporter = SystemInfoReporter::shared();
  // Holds only if nothing earlier in the process has logged through the shared reporter.
  EXPECT_FALSE(reporter.didLog());
  reporter.logOnce(AppLogger("DownloadUtils"));
  reporter.logOnce(AppLogger("ModelRegistry"));
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Host environment: " + SystemInfo::summary());
  // The first caller's category is kept; the second call, with another logger, adds no record.
  EXPECT_EQ(records[0].category, "DownloadUtils");
  EXPECT_EQ(records[0].level, platform::log::Level::info);
  EXPECT_TRUE(reporter.didLog());
}

TEST(ASRPerformanceMetrics, JsonAndSummary) {
  ASRPerformanceMetrics metrics{0.0125, 1.5, 0.25, 2.0, 42.25f, 512.5f, std::nullopt};
  // Without sorting, keys come out in the order toJson adds them, which the literal below relies
  // on.
  platform::json::JsonWriter writer({.sortKeys = false, .pretty = false, .escapeSlash = true});
  auto text = writer.write(metrics.toJson());
  ASSERT_TRUE(text);
  // The missing GPU value is left out, not written as null, and 2.0 is written as 2.
  EXPECT_EQ(*text,
            R"({"preprocessorTime":0.0125,"encoderTime":1.5,"decoderTime":0.25,"totalProcessingTime":2,"rtfx":42.25,"peakMemoryMB":512.5})");
  // 42.25 is an exact tie and prints as 42.2, whereas the double nearest 0.0125 lies slightly
  // above it and prints as 0.013.
  EXPECT_EQ(metrics.summary(),
            "Performance Metrics:\n- Preprocessor: 0.013s\n- Encoder: 1.500s\n- Decoder: 0.250s\n- Total: 2.000s\n"
            "- RTFx: 42.2x real-time\n- Peak Memory: 512.5 MB\n- GPU Utilization: N/A");
  metrics.gpuUtilization = 37.5f;
  // Takes the text after the last newline, the only line the new value changes.
  EXPECT_EQ(metrics.summary().substr(metrics.summary().rfind('\n') + 1), "- GPU Utilization: 37.5%");
  auto parsed = platform::json::parseDocument(metrics.toJson().dump());
  ASSERT_TRUE(parsed);
  auto back = ASRPerformanceMetrics::fromJson(*parsed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, metrics);
}

TEST(ASRPerformanceMetrics, DecodingNeedsTheSixKeys) {
  auto parsed = platform::json::parseDocument(
      R"({"preprocessorTime":1,"encoderTime":1,"decoderTime":1,"totalProcessingTime":1,"rtfx":1,"extra":true})");
  ASSERT_TRUE(parsed);
  // peakMemoryMB is absent and the extra key doesn't make up for it.
  EXPECT_FALSE(ASRPerformanceMetrics::fromJson(*parsed));
  auto wrongType = platform::json::parseDocument(
      R"({"preprocessorTime":"1","encoderTime":1,"decoderTime":1,"totalProcessingTime":1,"rtfx":1,"peakMemoryMB":1})");
  // A number given as text is not converted.
  EXPECT_FALSE(ASRPerformanceMetrics::fromJson(*wrongType));
  auto unknownKey = platform::json::parseDocument(
      R"({"preprocessorTime":1,"encoderTime":1,"decoderTime":1,"totalProcessingTime":1,"rtfx":1,"peakMemoryMB":1,"x":0})");
  auto decoded = ASRPerformanceMetrics::fromJson(*unknownKey);
  ASSERT_TRUE(decoded);
  // Unknown keys are ignored, and the optional seventh value stays empty.
  EXPECT_FALSE(decoded->gpuUtilization);
}

}  // namespace
}  // namespace vantrel
