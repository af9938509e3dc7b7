#include "transcription/models/diarization_model_manager.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/crypto/random.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_dates.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/web/url_session.h"

namespace ostrel {

namespace fs = std::filesystem;
using InstallError = DiarizationModelInstallError;
using InstallResult = platform::Result<void, InstallError>;

namespace {

constexpr const char* kNotConfigured = "インストール元が設定されていません";

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("DiarizationModels");
  return instance;
}

// `what` is the Japanese verb of what failed ("作成できません").
InstallError fileSystemError(const std::string& what, const fs::path& path, const std::error_code& error) {
  const std::string remedy = error == std::errc::no_space_on_device ? "ディスクの空きを増やしてください"
                                                                    : "フォルダの書き込み権限を確かめてください";
  return {InstallError::Platform{path.string() + " を" + what + "（" + error.message() + "）。" + remedy}};
}

}  // namespace

std::string DiarizationModelInstallError::localizedDescription() const {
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
      const std::int64_t megabytes = (e.missing + 1024 * 1024 - 1) / (1024 * 1024);
      return "空き容量が足りません（" + e.folder + " にあと " + std::to_string(megabytes) +
             " MB 必要です）。不要なファイルを削除してから、もう一度お試しください";
    }
    std::string operator()(const Platform& e) const { return e.description; }
  };
  return std::visit(Visitor{}, value);
}

std::optional<DiarizationModelStamp> DiarizationModelStamp::read(const fs::path& folder) {
  auto bytes = platform::fs::AtomicFile::read(folder / DiarizationModelManager::kStampFile);
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const platform::json::ObjectReader reader(*document, "DiarizationModelStamp");
  auto revision = reader.string("revision");
  auto installedAt = reader.isoDate("installedAt");
  if (!revision || !installedAt) return std::nullopt;
  return DiarizationModelStamp{*revision, *installedAt, {}};
}

platform::Result<void, std::string> DiarizationModelStamp::write(const fs::path& folder) const {
  platform::json::OrderedJson object;
  object["revision"] = revision;
  object["installedAt"] = platform::json::iso8601(installedAt);
  if (!files.empty()) {
    platform::json::OrderedJson list = platform::json::OrderedJson::array();
    for (const auto& file : files) list.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
    object["files"] = std::move(list);
  }
  auto bytes = platform::json::JsonWriter({.sortKeys = false, .pretty = false, .escapeSlash = true}).write(object);
  if (!bytes) return platform::fail(bytes.error().message);
  auto written = platform::fs::AtomicFile::write(folder / DiarizationModelManager::kStampFile, *bytes);
  if (!written) return platform::fail(written.error().description());
  return {};
}

DiarizationModelInstallError DiarizationModelInstallError::ofTransfer(const platform::web::UrlError& error,
                                                                      const QUrl& url, double idleSeconds) {
  using Code = platform::web::UrlErrorCode;
  const std::string host = url.host().toStdString();
  std::string text;
  switch (error.code) {
    case Code::timedOut:
      text = "ハブからの応答が止まりました（" + host + " から " + std::to_string(int(idleSeconds)) +
             " 秒間データが届きません）。ネットワークを確かめて、もう一度お試しください";
      break;
    case Code::cannotFindHost:
    case Code::cannotConnectToHost:
    case Code::notConnectedToInternet:
      text = host + " に接続できません。ネットワークにつながっているか確かめて、もう一度お試しください";
      break;
    case Code::networkConnectionLost:
      text = host + " との接続が切れました。もう一度お試しください";
      break;
    case Code::secureConnectionFailed:
      text = host + " と安全に接続できません。日時や証明書の設定を確かめてください";
      break;
    case Code::badURL: text = "安全でない転送先には接続しません（" + error.description + "）"; break;
    case Code::cancelled: text = "ダウンロードを中止しました"; break;
    case Code::unknown:
      text = error.description == "cannot write the download file"
                 ? "ダウンロードしたファイルを書き込めません。ディスクの空きと書き込み権限を確かめてください"
                 : "ダウンロードに失敗しました（" + host + "：" + error.description + "）";
      break;
  }
  return {Platform{std::move(text)}};
}

bool DiarizationModelManager::Status::operator==(const Status& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::downloading) return progress == other.progress;
  if (kind == Kind::failed) return message == other.message;
  return true;
}

DiarizationModelManager::DiarizationModelManager(DiarizationModelManifest manifest, platform::web::UrlSession& session,
                                                 platform::Clock& clock, fs::path installFolder, QObject* parent)
    : QObject(parent),
      manifest_(std::move(manifest)),
      session_(session),
      clock_(clock),
      installFolder_(std::move(installFolder)) {
  refreshStatus();
}

void DiarizationModelManager::setStatus(Status status) {
  if (status_ == status) return;
  status_ = std::move(status);
  Q_EMIT statusChanged();
}

void DiarizationModelManager::refreshStatus() {
  if (status_.kind == Status::Kind::downloading) return;
  // A build without a manifest has nothing that could be complete: an empty list of files
  // would match any folder.
  const bool sizesMatch = !manifest_.isEmpty() && manifestSizesMatch(manifest_.files, installFolder_);
  const auto stamp = DiarizationModelStamp::read(installFolder_);
  if (sizesMatch && stamp && stamp->revision == manifest_.revision) {
    setStatus(Status::ready());
    return;
  }
  setStatus(Status::notDownloaded());
  if (sizesMatch && !didAttemptAdoption_) {
    didAttemptAdoption_ = true;
    startAdoptionCheck();
  }
}

void DiarizationModelManager::startAdoptionCheck() {
  adoption_ = platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
    auto verify = [files = manifest_.files, folder = installFolder_] { return manifestFullyVerified(files, folder); };
    const bool verified = co_await platform::runOn(pool_, std::move(verify));
    if (!verified) {
      logger().notice("installed diarization models do not verify; not adopted");
      co_return;
    }
    if (auto written = DiarizationModelStamp{manifest_.revision, clock_.date(), {}}.write(installFolder_); !written) {
      logger().warning("adopted diarization models but could not stamp them: " + written.error());
    }
    if (status_.kind == Status::Kind::notDownloaded) setStatus(Status::ready());
  });
}

platform::TaskHandle DiarizationModelManager::startInstall() {
  if (status_.kind == Status::Kind::downloading) return {};
  setStatus(Status::downloading(0));
  return platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
    auto download = [this](DiarizationModelFile file, QUrl url, fs::path folder) {
      return downloadModelFile(std::move(file), std::move(url), std::move(folder));
    };
    auto progress = [this](double fraction) {
      if (status_.kind == Status::Kind::downloading) setStatus(Status::downloading(fraction));
    };
    auto installing = install(manifest_, installFolder_, std::move(download), std::move(progress), InstallOptions{});
    auto installed = co_await std::move(installing);
    if (installed) {
      logger().info("diarization models installed at revision " + manifest_.revision);
      setStatus(Status::ready());
    } else {
      const std::string message = installed.error().localizedDescription();
      logger().error("diarization model installation failed: " + message);
      setStatus(Status::failed(message));
    }
  });
}

QUrl DiarizationModelManager::resolveURL(const std::string& hubRoot, const std::string& repository,
                                         const std::string& revision, const std::string& path) {
  QByteArray encoded;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    encoded += QByteArray::fromStdString(piece).toPercentEncoding("!$&'()*+,;=:@");
    if (end == std::string::npos) break;
    encoded += '/';
    start = end + 1;
  }
  std::string root = hubRoot;
  while (root.ends_with('/')) root.pop_back();
  const QByteArray text = QByteArray::fromStdString(root + "/" + repository + "/resolve/" + revision + "/") + encoded;
  return QUrl::fromEncoded(text, QUrl::StrictMode);
}

QCoro::Task<DiarizationModelManager::DownloadResult> DiarizationModelManager::downloadModelFile(
    DiarizationModelFile file, QUrl url, fs::path folder) {
  platform::web::UrlRequest request;
  request.url = url;
  // The hub answers a large file's address with a redirect to where it is stored.
  request.followSecureRedirects = true;
  const fs::path location = folder / ("download-" + platform::crypto::randomUUIDString());
  auto downloading = session_.downloadInto(request, location, file.size, {});
  auto downloaded = co_await std::move(downloading);
  const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
  auto failed = [&location](InstallError error) {
    std::error_code ignored;
    fs::remove(location, ignored);
    return platform::fail(std::move(error));
  };
  if (!downloaded) co_return failed(InstallError::ofTransfer(downloaded.error(), url, 60));
  if (downloaded->response.status != 200) {
    co_return failed(InstallError{InstallError::BadStatus{address, downloaded->response.status.value_or(-1)}});
  }
  if (downloaded->overran) co_return failed(InstallError{InstallError::SizeMismatch{file.path, file.size, downloaded->bytes}});
  co_return location;
}

InstallResult DiarizationModelManager::moveReplacingItem(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(to, error))) {
    fs::remove_all(to, error);
    if (error) return platform::fail(fileSystemError("削除できません", to, error));
  }
  fs::rename(from, to, error);
  if (!error) return {};
  fs::copy(from, to, fs::copy_options::recursive, error);
  if (error) return platform::fail(fileSystemError("移動できません", from, error));
  std::error_code ignored;
  fs::remove_all(from, ignored);
  return {};
}

InstallResult DiarizationModelManager::swapInstalledFolder(const fs::path& target, const fs::path& staging) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(target, error))) {
    fs::rename(staging, target, error);
    if (error) return platform::fail(fileSystemError("移動できません", staging, error));
    return {};
  }
  const fs::path backup = target.parent_path() / (target.filename().string() + ".old-" +
                                                  platform::crypto::randomUUIDString());
  fs::rename(target, backup, error);
  if (error) return platform::fail(fileSystemError("移動できません", target, error));
  fs::rename(staging, target, error);
  if (error) {
    std::error_code ignored;
    fs::rename(backup, target, ignored);
    return platform::fail(fileSystemError("移動できません", staging, error));
  }
  std::error_code ignored;
  fs::remove_all(backup, ignored);
  return {};
}

QCoro::Task<InstallResult> DiarizationModelManager::install(DiarizationModelManifest manifest, fs::path destination,
                                                            Download download, Progress progress,
                                                            InstallOptions options) {
  if (manifest.isEmpty()) co_return platform::fail(InstallError{InstallError::StagingFailed{kNotConfigured}});
  // Checked before anything is fetched: a manifest may come from a mirror's build.
  if (auto valid = manifest.validate(); !valid) {
    co_return platform::fail(InstallError{InstallError::StagingFailed{valid.error()}});
  }
  std::error_code error;
  const fs::path parent = destination.parent_path();
  fs::create_directories(parent, error);
  if (error) co_return platform::fail(fileSystemError("作成できません", parent, error));
  const fs::path staging =
      parent / (destination.filename().string() + ".staging-" + platform::crypto::randomUUIDString());
  fs::create_directory(staging, error);
  if (error) co_return platform::fail(fileSystemError("作成できません", staging, error));

  auto failed = [&](InstallError failure) -> InstallResult {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return platform::fail(std::move(failure));
  };
  std::int64_t total = 0;
  for (const DiarizationModelFile& file : manifest.files) total += file.size;
  const double denominator = total < 2 ? 1.0 : double(total);
  std::int64_t done = 0;
  for (const DiarizationModelFile& file : manifest.files) {
    const fs::path target = staging / file.path;
    fs::create_directories(target.parent_path(), error);
    if (error) co_return failed(fileSystemError("作成できません", target.parent_path(), error));
    const QUrl address = file.url.empty() ? resolveURL(manifest.hubRoot, manifest.repository, manifest.revision, file.path)
                                          : QUrl(QString::fromStdString(file.url));
    auto fetching = download(file, address, parent);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return failed(std::move(fetched).error());
    const fs::path temporary = *fetched;
    // Size, then digest, off the main thread; a rejected download never enters staging.
    auto check = [file, temporary, staging]() -> InstallResult {
      std::error_code sizeError;
      const auto size = fs::file_size(temporary, sizeError);
      const std::int64_t actual = sizeError ? -1 : std::int64_t(size);
      if (actual != file.size) return platform::fail(InstallError{InstallError::SizeMismatch{file.path, file.size, actual}});
      auto digest = sha256HexOfFile(temporary);
      if (!digest) return platform::fail(InstallError{InstallError::Platform{digest.error().description()}});
      if (*digest != file.sha256) return platform::fail(InstallError{InstallError::ChecksumMismatch{file.path}});
      return moveReplacingItem(temporary, staging / file.path);
    };
    auto checked = co_await platform::runOn(pool_, std::move(check));
    if (!checked) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      co_return failed(std::move(checked).error());
    }
    done += file.size;
    if (progress) progress(double(done) / denominator);
  }
  if (options.prepare) {
    auto preparing = platform::runOn(pool_, [prepare = options.prepare, staging] { return prepare(staging); });
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return failed(InstallError{InstallError::StagingFailed{prepared.error()}});
  }
  DiarizationModelStamp stamp{manifest.revision, clock_.date(), {}};
  if (options.stampFiles) stamp.files = manifest.files;
  if (auto stamped = stamp.write(staging); !stamped) {
    co_return failed(InstallError{InstallError::StagingFailed{stamped.error()}});
  }
  if (auto swapped = swapInstalledFolder(destination, staging); !swapped) co_return failed(std::move(swapped).error());
  co_return InstallResult{};
}

}  // namespace ostrel
