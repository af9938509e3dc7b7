#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::x11::testing {

// The largest viewable top-level window of process `pid` on the X server named by DISPLAY that
// takes drops.
std::optional<std::uint32_t> dropTargetOf(std::int32_t pid);

// Drops `files` at (x, y) of `window` as a file manager does (XDND version 5, the files as a
// text/uri-list), on a connection of its own; true once the window said it took them. Waits
// for the window's answers up to `limit` in all.
bool dropFiles(std::uint32_t window, int x, int y, const std::vector<std::filesystem::path>& files,
               std::chrono::milliseconds limit);

}  // namespace platform::x11::testing
