/*
 * Turns a typed Whisper load error into the Japanese cause shown to the user. The public function
 * picks a sentence by the error's kind and fills in whichever of its file, subject, value and
 * expected texts that sentence uses. Errors in the weights file carry a second kind of their own,
 * which a file-local helper words in the same way. Nothing is kept between calls, and a kind that
 * matches no case still gets a general sentence.
 */
#include "transcription/speech/whisper_load_reason.h"

#include "vantrel/asr/whisper/whisper_error.h"

namespace ostrel {

namespace {

std::string weightsReason(vantrel::SafetensorsError::Kind kind, const std::string& tensor) {
  using Kind = vantrel::SafetensorsError::Kind;
  // Built before the switch although only the kinds about one tensor use it; the first four
  // describe the file as a whole.
  const std::string named = "model.safetensors のテンソル " + tensor;
  switch (kind) {
    case Kind::unreadable: return "model.safetensors を読めません";
    case Kind::tooShort: return "model.safetensors が短すぎます";
    case Kind::headerLength: return "model.safetensors のヘッダーの長さがファイルと合いません";
    case Kind::headerNotJson: return "model.safetensors のヘッダーが JSON のオブジェクトではありません";
    case Kind::malformedEntry: return named + " の記述が欠けています";
    case Kind::unknownType: return named + " の型がわかりません";
    case Kind::badShape: return named + " の形が正しくありません";
    case Kind::outsideFile: return named + " がファイルの外を指しています";
    case Kind::sizeMismatch: return named + " の大きさが形と合いません";
    case Kind::overlap: return named + " がほかのテンソルと重なっています";
  }
  // Neither switch here has a default, so a compiler that warns about unhandled enumerators points
  // at a newly added kind. Until it has a case, such a kind ends up here.
  return "model.safetensors が正しくありません";
}

}  // namespace

std::string whisperLoadReason(const vantrel::WhisperError& error) {
  using Kind = vantrel::WhisperError::Kind;
  const std::string& file = error.file;
  const std::string& subject = error.subject;
  // The brackets belong to the value, so an error without one leaves no empty pair in the
  // sentence. For outOfRange, a value of 9 and an expected text of 1-8 read （9）が範囲（1-8）の外です. The
  // tensorShape case uses error.value directly, since there it stands bare inside the sentence.
  const std::string value = error.value.empty() ? std::string() : "（" + error.value + "）";
  switch (error.kind) {
    case Kind::fileAccess: return file + " を読めません";
    case Kind::fileTooLarge: return file + " が大きすぎます" + value;
    case Kind::notJson: return file + " が JSON のオブジェクトではありません";
    case Kind::notWhisper: return "config.json が Whisper のモデルのものではありません";
    case Kind::unsupportedModel: return "この種類の Whisper モデルには対応していません（config.json の " + subject + "）";
    case Kind::missingValue: return file + " に " + subject + " がありません";
    case Kind::wrongType: return file + " の " + subject + " の値の型が違います";
    case Kind::outOfRange: return file + " の " + subject + value + "が範囲（" + error.expected + "）の外です";
    case Kind::dimensionsMismatch: return "config.json のモデルの寸法が合いません（" + subject + "）";
    case Kind::tokenOutsideVocabulary:
      // Without a subject there is no setting to name, so the sentence blames the file alone.
      if (subject.empty()) return file + " に語彙の範囲の外のトークン番号" + value + "があります";
      return file + " の " + subject + " が語彙にないトークン" + value + "を指しています";
    case Kind::unknownHead:
      return "generation_config.json の alignment_heads がデコーダーにないヘッド" + value + "を指しています";
    case Kind::featuresMismatch: return "preprocessor_config.json の " + subject + value + "がモデルと合いません";
    case Kind::badPiece: return "vocab.json に正しくない語彙があります";
    // Weights errors without a kind of their own read as an unreadable file. The subject is passed
    // on as the tensor's name.
    case Kind::badWeights: return weightsReason(error.weights.value_or(vantrel::SafetensorsError::Kind::unreadable), subject);
    case Kind::missingTensor: return "model.safetensors にテンソル " + subject + " がありません";
    case Kind::tensorShape:
      return "model.safetensors のテンソル " + subject + " の形 " + error.value + " が config.json の " + error.expected +
             " と合いません";
    case Kind::tensorType: return "model.safetensors のテンソル " + subject + " が浮動小数点数ではありません" + value;
    case Kind::vocabularySize:
      return "config.json の vocab_size" + value + "が埋め込みの行数（" + error.expected + "）と合いません";
    case Kind::extraTensor: return "model.safetensors にこのエンジンが使わないテンソル " + subject + " があります";
    case Kind::noMemory: return "モデルを読み込むメモリが足りません";
    case Kind::invalidInput: return "この音声は文字起こしできません";
    case Kind::cancelled: return "中止しました";
  }
  return "モデルを読み込めません";
}

}  // namespace ostrel
