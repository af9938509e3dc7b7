#include "library/model/audio_duration_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "library/model/storage_locations.h"
#include "platform/fs/confined_open.h"
#include "platform/fs/file_info.h"
#include "platform/media/media_probe.h"

namespace ostrel {

bool AudioDurationProbe::matches(double expected, double tolerance) const {
  return kind == Kind::duration && std::fabs(seconds - expected) <= tolerance;
}

AudioDurationProbe probeAudioDuration(const std::filesystem::path& file) {
  // Opened through the library's guard: a track that is a link, or below a folder that is
  // one, leads out of the data folder; it is not opened and counts as a track that cannot be
  // read. Without blocking: what is no regular file is no track.
  const platform::fs::FileDescriptor track = openInBaseDirectory(file, O_RDONLY | O_NONBLOCK);
  if (!track) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? AudioDurationProbe::Kind::missing : AudioDurationProbe::Kind::unreadable, 0};
  }
  struct stat info {};
  if (::fstat(track.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {AudioDurationProbe::Kind::unreadable, 0};
  const platform::media::AudioProbe probe = platform::media::MediaProbe::probe(platform::fs::descriptorPath(track.get()));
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
