#pragma once

#include <functional>
#include <string>

namespace ostrel {

// What the program does in place of pieces it does not have yet, in one place. Each entry
// names the piece it stands for; it goes when that piece lands.
namespace StandIns {

// The system-settings pages of the permission rows other than screen capture (the
// microphone, the notifications): this desktop grants both without asking and has no page
// for them, so the buttons (shown only when refused) open nothing.
std::function<void(const std::string& address)> openSystemSettings();

}  // namespace StandIns
}  // namespace ostrel
