/*
 * Turns each way an install can fail into the Japanese sentence the user reads. Failures with
 * fixed data (a digest, a size, a status, missing space) stay typed and are worded only when
 * localizedDescription visits them, so callers can still compare them or ask isRefusal. Transfer
 * and file-system failures go the other way: ofTransfer or a systemCause fragment words them
 * first, and the finished text travels in Platform.
 */
#include "transcription/models/model_install_error.h"

#include <cerrno>

#include "platform/text/byte_count_format.h"
#include "platform/web/url_session.h"

namespace ostrel {

namespace {

// A negative count is shown as zero, so a shortfall that works out below zero never prints a minus
// sign.
std::string bytesText(std::int64_t bytes) { return platform::text::ByteCountFormat::file(std::max<std::int64_t>(0, bytes)); }

}  // namespace

// std::visit needs an overload for every alternative of the variant, so adding a failure type
// without wording it here does not compile.
std::string ModelInstallError::localizedDescription() const {
  struct Visitor {
    std::string operator()(const ChecksumMismatch& e) const { return "モデルの検証に失敗しました（" + e.path + "）"; }
    std::string operator()(const SizeMismatch& e) const {
      return "モデルのサイズが一致しません（" + e.path + "：期待 " + std::to_string(e.expected) + " バイト、実際 " +
             std::to_string(e.actual) + " バイト）";
    }
    std::string operator()(const BadStatus& e) const {
      return "モデルの取得に失敗しました（" + e.url + "：HTTP " + std::to_string(e.statusCode) + "）";
    }
    std::string operator()(const StagingFailed& e) const { return "モデルの設置に失敗しました（" + e.message + "）"; }
    std::string operator()(const InsufficientSpace& e) const {
      // The shortfall counts the reserve as if it were asked for too: 3 GB needed, 2 GB reserved
      // and 4 GB free leaves 1 GB missing. The breakdown after it is added only when there is a
      // reserve to explain.
      const std::int64_t missing = e.needed + e.reserve - e.available;
      std::string text = "空き容量が足りません（" + e.folder + " にあと " + bytesText(missing) + " 必要です";
      if (e.reserve > 0) {
        text += "：モデルに " + bytesText(e.needed) + "、録音のために " + bytesText(e.reserve) + " を残します";
      }
      return text + "）。不要なファイルを削除してから、もう一度お試しください";
    }
    std::string operator()(const Platform& e) const { return e.description; }
  };
  return std::visit(Visitor{}, value);
}

// Returns a bare clause without a full stop, because callers set it in parentheses inside their
// own sentence. An errno not listed keeps its number, so EINVAL on Linux reads "システムのエラー 22".
std::string ModelInstallError::systemCause(int code) {
  switch (code) {
    case EACCES:
    case EPERM: return "アクセスが許可されていません";
    case ENOSPC:
    case EDQUOT: return "ディスクに空きがありません";
    case EROFS: return "読み取り専用のディスクです";
    case ENOENT: return "ファイルかフォルダがありません";
    case ENOTDIR: return "途中にフォルダではないものがあります";
    case EISDIR: return "ファイルではなくフォルダです";
    case ELOOP: return "リンクです";
    case EEXIST:
    case ENOTEMPTY: return "同じ名前のものがすでにあります";
    case EXDEV: return "別のディスクへは移せません";
    case EIO: return "ディスクの読み書きでエラーが起きました";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case ENAMETOOLONG: return "名前が長すぎます";
    case EBUSY: return "使用中です";
    case ENOMEM: return "メモリが足りません";
    default: return "システムのエラー " + std::to_string(code);
  }
}

// Any other alternative makes get_if return null and so is no refusal; neither is a status such as
// 500.
bool ModelInstallError::isRefusal() const {
  const auto* status = std::get_if<BadStatus>(&value);
  return status && (status->statusCode == 401 || status->statusCode == 403 || status->statusCode == 404);
}

ModelInstallError ModelInstallError::ofTransfer(const platform::web::UrlError& error, const QUrl& url,
                                                double idleSeconds) {
  using Code = platform::web::UrlErrorCode;
  // Only the host goes into the messages, not the path or query of the address.
  const std::string host = url.host().toStdString();
  switch (error.code) {
    case Code::timedOut:
      return described("ハブからの応答が止まりました（" + host + " から " + std::to_string(int(idleSeconds)) +
                      " 秒間データが届きません）。ネットワークを確かめて、もう一度お試しください");
    case Code::cannotFindHost:
    case Code::cannotConnectToHost:
    case Code::notConnectedToInternet:
      return described(host + " に接続できません。ネットワークにつながっているか確かめて、もう一度お試しください");
    case Code::networkConnectionLost: return described(host + " との接続が切れました。もう一度お試しください");
    case Code::secureConnectionFailed: return described(host + " と安全に接続できません。日時や証明書の設定を確かめてください");
    case Code::badURL: return described("安全でない転送先には接続しません（" + host + "）");
    case Code::httpTooManyRedirects:
      return described("転送が多すぎます（" + host + " から " +
                      std::to_string(platform::web::UrlSession::kMaximumRedirects) + " 回を超えて転送されました）");
    case Code::cancelled: return described("ダウンロードを中止しました");
    case Code::cannotCreateFile:
    case Code::cannotWriteToFile:
      return described("ダウンロードしたファイルを書き込めません。ディスクの空きと書き込み権限を確かめてください");
    // Leaves the switch for the general sentence below, which also catches a code that has no case
    // here.
    case Code::unknown: break;
  }
  return described("ダウンロードに失敗しました（" + host + " との通信でエラーが起きました）。もう一度お試しください");
}

}  // namespace ostrel
