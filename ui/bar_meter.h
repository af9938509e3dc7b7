#pragma once

namespace ostrel {

// A level bar: 3 × the level, at most full; empty when not active. The recording card's
// meters and the microphone tests of the settings and the setup draw their bars by it.
namespace BarMeter {
double fillFraction(float level, bool active);
}

}  // namespace ostrel
