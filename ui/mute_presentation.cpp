#include "ui/mute_presentation.h"

#include "library/model/time_texts.h"

namespace ostrel {

MuteDisplayMode muteDisplayMode(const MuteState& state) {
  if (state.manual) return MuteDisplayMode::manual;
  if (state.meetMuted && state.followsMeet) return MuteDisplayMode::meetStopped;
  if (state.meetMuted) return MuteDisplayMode::meetRecording;
  return MuteDisplayMode::unmuted;
}

const char* channelLabel(MuteSpan::Channel channel) {
  return channel == MuteSpan::Channel::mic ? "マイク" : "相手の声";
}

MutePresentation::MutePresentation(MuteSpan::Channel channel, const MuteState& state) {
  const bool mic = channel == MuteSpan::Channel::mic;
  const std::string label = channelLabel(channel);
  const MuteDisplayMode mode = muteDisplayMode(state);
  flattensMeter = mode == MuteDisplayMode::manual || mode == MuteDisplayMode::meetStopped;
  showsMeetBadge = mode == MuteDisplayMode::meetStopped || mode == MuteDisplayMode::meetRecording;
  if (mic) systemImage = flattensMeter ? "mic.slash.fill" : "mic.fill";
  else systemImage = flattensMeter ? "speaker.slash.fill" : "speaker.wave.2.fill";
  toggleTitle = label + "の録音を止める";
  switch (mode) {
    case MuteDisplayMode::unmuted:
      break;
    case MuteDisplayMode::manual:
      caption = mic ? std::string("マイク停止中") : label + "を停止中";
      toggleTitle = label + "の録音を再開";
      break;
    case MuteDisplayMode::meetStopped:
      caption = "Meet ミュート中のため停止";
      if (mic) toggleTitle = "Meet に合わせて止めています。押すと録音します";
      break;
    case MuteDisplayMode::meetRecording:
      caption = "Meet はミュート・" + label + "は録音中";
      if (mic) toggleTitle = "Meet はミュート中ですが録音しています。押すと止めます";
      break;
  }
}

std::optional<std::string> MutePresentation::combinedCaption(const MuteState& mic, const MuteState& speaker) {
  auto a = MutePresentation(MuteSpan::Channel::mic, mic).caption;
  auto b = MutePresentation(MuteSpan::Channel::speaker, speaker).caption;
  if (a && b) return *a + " ・ " + *b;
  if (a) return a;
  return b;
}

std::string MuteTimelineBand::helpText() const {
  std::string text = channel == MuteSpan::Channel::mic ? std::string("マイク停止") : std::string(channelLabel(channel)) + "を停止";
  text += "（";
  text += kind == MuteKind::meet ? "Meet" : "手動";
  text += "） ";
  text += formatElapsedDuration(start);
  text += "〜";
  text += formatElapsedDuration(end);
  return text;
}

std::optional<std::string> muteMarkerSymbol(const MuteState& mic, const MuteState& speaker) {
  MutePresentation m(MuteSpan::Channel::mic, mic);
  if (m.flattensMeter) return m.systemImage;
  MutePresentation s(MuteSpan::Channel::speaker, speaker);
  if (s.flattensMeter) return s.systemImage;
  return std::nullopt;
}

}  // namespace ostrel
