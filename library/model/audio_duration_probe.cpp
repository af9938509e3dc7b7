#include "library/model/audio_duration_probe.h"

#include <cmath>

#include "platform/fs/file_info.h"
#include "platform/media/media_probe.h"

namespace ostrel {

bool AudioDurationProbe::matches(double expected, double tolerance) const {
  return kind == Kind::duration && std::fabs(seconds - expected) <= tolerance;
}

AudioDurationProbe probeAudioDuration(const std::filesystem::path& file) {
  // A track that is a link (or in a folder that is one) leads out of the library: it is not
  // opened, and counts as a track that cannot be read.
  for (const auto& path : {file, file.parent_path()}) {
    if (auto info = platform::fs::FileInfo::of(path); info && info->isSymbolicLink) {
      return {AudioDurationProbe::Kind::unreadable, 0};
    }
  }
  const platform::media::AudioProbe probe = platform::media::MediaProbe::probe(file);
  switch (probe.status) {
    case platform::media::AudioProbe::Status::ok:
      if (!(probe.seconds > 0)) return {AudioDurationProbe::Kind::unreadable, 0};
      return {AudioDurationProbe::Kind::duration, probe.seconds};
    case platform::media::AudioProbe::Status::missing:
      return {AudioDurationProbe::Kind::missing, 0};
    case platform::media::AudioProbe::Status::empty:
      return {AudioDurationProbe::Kind::empty, 0};
    case platform::media::AudioProbe::Status::unreadable:
      break;
  }
  return {AudioDurationProbe::Kind::unreadable, 0};
}

platform::Date fileCreationDate(const std::filesystem::path& file, platform::Date fallback) {
  auto info = platform::fs::FileInfo::of(file);
  if (!info || !info->exists || !info->creationDate) return fallback;
  return *info->creationDate;
}

}  // namespace ostrel
