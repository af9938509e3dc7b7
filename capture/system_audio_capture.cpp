/*
 * Checks a stream description against the system-audio format rules and turns the capture errors
 * into the Japanese text shown for them. Each error type builds its own message from the fields
 * its kind fills in. SystemAudioError holds one of them in a variant and asks whichever it holds
 * for its text.
 */
#include "capture/system_audio_capture.h"

namespace ostrel {

using platform::audio::StreamDescription;

std::string SystemAudioFormatContract::ViolationError::localizedDescription() const {
  switch (kind) {
    case Kind::wrongBitDepth: return "システム音声のビット深度が非対応です（" + std::to_string(bitsPerChannel) + "bit）";
    case Kind::wrongBytesPerFrame:
      return "システム音声のフレームバイト数が不正です（expected " + std::to_string(expected) + ", actual " +
             std::to_string(actual) + "）";
    case Kind::notLinearPCM: return "システム音声が LinearPCM ではありません";
    case Kind::notFloat: return "システム音声が Float 形式ではありません";
    case Kind::notInterleaved: return "システム音声がインターリーブ形式ではありません";
  }
  return {};
}

// Returns at the first broken rule and fills in just the fields that kind's message prints: the
// bit depth for wrongBitDepth, the two byte counts for wrongBytesPerFrame.
platform::Result<void, SystemAudioFormatContract::ViolationError> SystemAudioFormatContract::validate(
    const StreamDescription& description) {
  using Kind = ViolationError::Kind;
  if (description.formatID != StreamDescription::kLinearPCM) return platform::fail(ViolationError{Kind::notLinearPCM});
  if ((description.formatFlags & StreamDescription::kFlagIsFloat) == 0) {
    return platform::fail(ViolationError{Kind::notFloat});
  }
  if (description.bitsPerChannel != 32) {
    return platform::fail(ViolationError{Kind::wrongBitDepth, description.bitsPerChannel});
  }
  if (description.isNonInterleaved()) return platform::fail(ViolationError{Kind::notInterleaved});
  // Samples are known to be 32 bits wide by now, hence 4 bytes per channel: stereo must give 8.
  // The count is widened first, so the product is computed in 64 bits.
  const std::int64_t expected = std::int64_t(description.channelsPerFrame) * 4;
  if (description.bytesPerFrame != expected) {
    return platform::fail(ViolationError{Kind::wrongBytesPerFrame, 0, expected, description.bytesPerFrame});
  }
  return {};
}

// Each text ends with an open full-width bracket, which the return line closes after the status; a
// new kind must do the same.
std::string TapError::localizedDescription() const {
  const char* text = "";
  switch (kind) {
    case Kind::processTapCreateFailed: text = "システム音声タップの作成に失敗しました（"; break;
    case Kind::aggregateCreateFailed: text = "システム音声デバイスの作成に失敗しました（"; break;
    case Kind::tapFormatUnavailable: text = "システム音声フォーマットの取得に失敗しました（"; break;
    case Kind::ioProcCreateFailed: text = "システム音声 IOProc の作成に失敗しました（"; break;
    case Kind::deviceStartFailed: text = "システム音声の開始に失敗しました（"; break;
  }
  return text + std::to_string(status) + "）";
}

std::string MonitorSourceError::localizedDescription() const {
  switch (kind) {
    case Kind::unsupportedPlanarChannelCount:
      return "非インターリーブ音声の変換に対応していないチャンネル数です（" + std::to_string(channelCount) + "ch）";
    case Kind::noDisplay: return "画面情報を取得できませんでした";
    case Kind::streamUnavailable: return "システム音声ストリームを準備できませんでした";
  }
  return {};
}

std::string SystemAudioStartError::localizedDescription() const {
  return "システム音声を取得できませんでした（全バックエンド失敗）";
}

std::string SystemAudioError::localizedDescription() const {
  return std::visit(
      [](const auto& error) -> std::string {
        // The platform error carries its text as a field, while the other types build theirs in a
        // method. A plain if would not compile, because both branches would be instantiated for
        // each type.
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, platform::Error>) return error.description;
        else return error.localizedDescription();
      },
      detail);
}

platform::Error platformError(const platform::audio::MonitorError& error) {
  platform::Error converted;
  converted.domain = "PulseAudio";
  converted.code = error.code;
  converted.description = error.description;
  return converted;
}

}  // namespace ostrel
