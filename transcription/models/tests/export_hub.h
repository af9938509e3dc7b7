#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/crypto/sha256.h"
#include "platform/json/json_writer.h"
#include "platform/web/testing/fake_http_server.h"
#include "platform/speech/model_set_manifest.h"

namespace ostrel::testing {

// A model hub on the loopback interface that serves the files of one export folder at
// "/<repository>/resolve/<revision>/<path>", and 404 for anything else.
class ExportHub {
 public:
  ExportHub(std::string repository, std::string revision)
      : repository_(std::move(repository)), revision_(std::move(revision)) {}

  // Reads every file below `exports` and serves them from now on.
  void serve(const std::filesystem::path& exports) {
    files_.clear();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(exports)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files_[std::filesystem::relative(entry.path(), exports).generic_string()] =
          std::string((std::istreambuf_iterator<char>(in)), {});
    }
    server.setHandler([this](const platform::web::testing::RecordedRequest& request) {
      const QString prefix = QString::fromStdString("/" + repository_ + "/resolve/" + revision_ + "/");
      const std::string path = QUrl::fromPercentEncoding(request.path.mid(prefix.size()).toUtf8()).toStdString();
      const auto file = files_.find(path);
      if (!request.path.startsWith(prefix) || file == files_.end()) {
        return platform::web::testing::FakeReply{404, {}, "missing", {}};
      }
      if (token && request.header("Authorization") != QByteArray::fromStdString("Bearer " + *token)) {
        return platform::web::testing::FakeReply{403, {}, "gated", {}};
      }
      platform::web::testing::FakeReply reply{200, {}, QByteArray::fromStdString(file->second), {}};
      reply.delayMs = delayMs;
      return reply;
    });
  }

  // The served files' bytes by their path in the export.
  const std::map<std::string, std::string>& files() const { return files_; }

  // Every served file with its size and digest, from this hub.
  platform::speech::ModelSetManifest manifest() const {
    platform::speech::ModelSetManifest manifest{server.url().toString().toStdString(), repository_, revision_, {}};
    for (const auto& [path, bytes] : files_) {
      manifest.files.push_back({path, std::int64_t(bytes.size()), platform::crypto::Sha256::hexDigest(bytes), {}});
    }
    return manifest;
  }

  // The manifest as a packager writes it.
  static std::string json(const platform::speech::ModelSetManifest& manifest) {
    platform::json::OrderedJson files = platform::json::OrderedJson::array();
    for (const auto& file : manifest.files) files.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
    return platform::json::OrderedJson{{"hubRoot", manifest.hubRoot}, {"repository", manifest.repository},
                                       {"revision", manifest.revision}, {"files", files}}
        .dump(2);
  }

  platform::web::testing::FakeHttpServer server;
  // How long each file's answer waits.
  int delayMs = 0;
  // The token a gated repository asks for: without it, every file is refused with 403.
  std::optional<std::string> token;

 private:
  std::string repository_, revision_;
  std::map<std::string, std::string> files_;
};

}  // namespace ostrel::testing
