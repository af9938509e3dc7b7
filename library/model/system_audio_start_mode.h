#pragma once

namespace ostrel {

// How system-audio capture begins for a recording.
enum class SystemAudioStartMode { immediate, afterBrowserMicActive };

}  // namespace ostrel
