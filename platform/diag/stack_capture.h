#pragma once

#include <cstdint>
#include <string>

// The pieces the crash handler and the hang watchdog share. Everything but
// prepareStackCapture may run inside a signal handler.
namespace platform::diag::detail {

// Loads the unwinder (one backtrace() call) and records every loaded object's address
// range, path and build id in a fixed table, so that the handlers need neither the
// dynamic loader nor the heap. Called again it refreshes the table.
void prepareStackCapture(const std::string& buildVersion);

// "ostrel-diagnostic 1", kind, pid, time and build lines.
void writeRecordHeader(int fd, const char* kind);
// One "frame" line per address (innermost first), then one "object" line per object the
// frames fall in.
void writeFrames(int fd, void* const* frames, int count);

inline constexpr int kMaxFrames = 128;

}  // namespace platform::diag::detail
