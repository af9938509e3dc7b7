#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class RecorderViewModel;

// What the program does in place of pieces it does not have yet, in one place. Each entry
// names the piece it stands for; it goes when that piece lands.
namespace StandIns {

// Splitting the running recording at a split suggestion ("ここで区切る"): the recorder
// cannot split yet, so the HUD's button does nothing.
std::function<void()> acceptSplitSuggestion();

}  // namespace StandIns
}  // namespace ostrel
