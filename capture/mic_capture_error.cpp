#include "capture/mic_capture_error.h"

namespace ostrel {

std::string MicCaptureError::localizedDescription() const {
  switch (kind) {
    case Kind::fileCreateFailed:
      return "録音ファイルの作成に失敗しました: " + (writerError ? writerError->description() : std::string());
    case Kind::engineStartFailed:
      return "録音エンジンの開始に失敗しました: " + (engineError ? engineError->description : std::string());
    case Kind::platformFailure:
      return engineError ? engineError->description : std::string();
    case Kind::invalidInputFormat:
      break;
  }
  return "録音デバイスの音声フォーマットを取得できませんでした。マイクの接続と許可をご確認ください。";
}

}  // namespace ostrel
