/*
 * Maps each error of the audio tools to the Japanese text shown to the user, and picks the text
 * for the log. AudioToolError visits its variant: the tools' own errors go to the overloads here,
 * media errors to a private helper, and file system errors share one sentence. The log text comes
 * from the media or file system error itself where one is held, and otherwise falls back to the
 * user's text.
 */
#include "capture/audio_tool_error.h"

namespace ostrel {

const char* localizedDescription(ExportError error) {
  switch (error) {
    case ExportError::sourceUnreadable: return "録音音声を読み込めませんでした";
    case ExportError::speakerUnavailable: return "この録音にはシステム音声が含まれていないため書き出せません";
    case ExportError::emptyResult: return "書き出せる音声がありませんでした";
    case ExportError::unsupportedFormat: return "対応していない音声形式です";
    case ExportError::bufferAllocationFailed: return "音声バッファを確保できませんでした";
    case ExportError::destinationIsSource: return "録音データの保存場所には書き出せません。別の場所を選んでください";
    case ExportError::invalidTimeline: return "録音の時刻情報が不正なため書き出せません";
  }
  // Reached only by a value that matches no enumerator, since the switch handles each one and has
  // no default. A new enumerator needs its own case above.
  return "";
}

const char* localizedDescription(const TranscodeError& error) {
  // Only the code selects the text; the byte counts carried by an insufficientDiskSpace error do
  // not appear in it.
  switch (error.code) {
    case TranscodeError::Code::insufficientDiskSpace: return "ディスク残量が不足しているため変換できませんでした";
    case TranscodeError::Code::sourceUnreadable: return "変換元の音声を読み込めませんでした";
    case TranscodeError::Code::emptyResult: return "変換後の音声を取り出せませんでした";
    case TranscodeError::Code::bufferAllocationFailed: return "音声バッファを確保できませんでした";
  }
  return "";
}

const char* localizedDescription(TrimError error) {
  switch (error) {
    case TrimError::emptyResult: return "トリム範囲から音声を取り出せませんでした";
    case TrimError::bufferAllocationFailed: return "音声バッファを確保できませんでした";
  }
  return "";
}

const char* localizedDescription(ImportError error) {
  switch (error) {
    case ImportError::bufferAllocationFailed: return "音声バッファを確保できませんでした";
    case ImportError::emptyOutput: return "音声を取り出せませんでした";
    case ImportError::noAudioTrack: return "音声トラックが見つかりません";
    case ImportError::readerSetupFailed: return "音声の読み込みを開始できませんでした";
    case ImportError::unsupportedFormat: return "対応していない音声形式です";
    case ImportError::decodeFailed: return "音声の読み込みに失敗しました";
    case ImportError::cancelled: return "取り込みを中止しました";
    case ImportError::sourceGone: return "前回の終了で中断された取り込みの元のファイルが見つかりません";
  }
  return "";
}

namespace {

// The media layer's failures as the user reads them; FFmpeg's own words stay in the log.
const char* mediaFailureText(const platform::media::MediaError& error) {
  using Kind = platform::media::MediaError::Kind;
  // Tested before the kind, so that a full disk is reported as such and not under the general text
  // of whichever operation failed.
  if (error.isDiskFull()) return "ディスク残量が不足しているため音声を書き込めませんでした";
  switch (error.kind) {
    case Kind::openFailed: return "音声ファイルを開けませんでした";
    case Kind::noAudioStream: return "音声トラックが見つかりません";
    case Kind::unsupportedFormat: return "対応していない音声形式です";
    case Kind::decodeFailed: return "音声の読み込みに失敗しました";
    case Kind::encodeFailed:
    case Kind::writeFailed: return "音声を書き込めませんでした";
    case Kind::invalidArgument: return "音声を処理できませんでした";
  }
  return "音声を処理できませんでした";
}

}  // namespace

std::string AudioToolError::localizedDescription() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        // The choice must be made at compile time: the overloads above take neither MediaError nor
        // FsError, so a plain if would not compile for those types.
        if constexpr (std::is_same_v<T, platform::media::MediaError>) {
          return mediaFailureText(error);
        } else if constexpr (std::is_same_v<T, platform::fs::FsError>) {
          return "ファイルを読み書きできませんでした";
        } else {
          // The qualifier is needed because the member function of the same name, which takes no
          // arguments, hides the overloads inside this class.
          return ostrel::localizedDescription(error);
        }
      },
      value_);
}

std::string AudioToolError::technicalDescription() const {
  // as() yields null unless the variant holds exactly that type, so at most one of these two
  // branches is taken.
  if (const auto* media = as<platform::media::MediaError>()) return media->description();
  if (const auto* fs = as<platform::fs::FsError>()) return fs->description();
  return localizedDescription();
}

}  // namespace ostrel
