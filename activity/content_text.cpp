// The pure text steps of the content sampler: signals, the content hash and the cut.
#include <QString>
#include <QUrl>

#include <set>

#include "activity/content_sampler.h"
#include "platform/crypto/sha256.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/regex.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace text = platform::text;

std::string contentHash(std::string_view value) {
  if (value.empty()) return {};
  auto digest = platform::crypto::Sha256::digest(value);
  return "sha256:" + platform::crypto::hexText(digest.data(), 8);
}

std::vector<std::string> firstUnique(const std::vector<std::string>& items, std::size_t limit) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& item : items) {
    if (out.size() >= limit) break;
    if (!seen.insert(text::Normalization::nfc(item)).second) continue;
    out.push_back(item);
  }
  return out;
}

std::string prefixCharacters(std::string_view value, std::size_t count) {
  auto bounds = text::Graphemes::boundaries(value);
  // boundaries holds the cluster starts followed by the length.
  if (bounds.size() - 1 <= count) return std::string(value);
  return std::string(value.substr(0, bounds[count]));
}

std::optional<ActivitySignals> ContentSampler::extractSignals(std::string_view title, std::string_view body) {
  std::string combined;
  combined.reserve(title.size() + 1 + body.size());
  combined.append(title).append("\n").append(body);

  std::vector<std::string> domains, urlPaths, filePaths, folders;
  if (auto urls = text::Regex::compile(R"(https?://[^\s<>"'）)】\]]+)")) {
    for (const auto& match : urls->matches(combined)) {
      std::string_view found = match.text(combined, 0);
      QUrl url(QString::fromUtf8(found.data(), static_cast<qsizetype>(found.size())), QUrl::StrictMode);
      if (!url.isValid()) continue;
      std::string host = url.host(QUrl::FullyDecoded).toLower().toStdString();
      if (host.empty()) continue;
      if (host.rfind("www.", 0) == 0) host.erase(0, 4);
      domains.push_back(host);
      std::string path = url.path(QUrl::FullyDecoded).toStdString();
      if (!path.empty() && path != "/") urlPaths.push_back(path);
    }
  }
  // Paths under a home folder: "~", "/Users/<name>" and, on this system, "/home/<name>".
  if (auto paths = text::Regex::compile(R"((?:~|/Users/[^/\s]+|/home/[^/\s]+)(?:/[^/\s:*?"<>|]+)+)")) {
    static const std::set<std::string> kSkipped{"Users", "home", "Documents", "Desktop", "Downloads"};
    for (const auto& match : paths->matches(combined)) {
      std::string found(match.text(combined, 0));
      filePaths.push_back(found);
      std::vector<std::string> pieces;
      std::size_t at = 0;
      while (at <= found.size()) {
        std::size_t slash = found.find('/', at);
        if (slash == std::string::npos) slash = found.size();
        if (slash > at) pieces.push_back(found.substr(at, slash - at));
        at = slash + 1;
      }
      if (pieces.size() < 2) continue;
      const std::string& candidate = pieces[pieces.size() - 2];
      if (kSkipped.count(candidate)) continue;
      if ((pieces[0] == "Users" || pieces[0] == "home") && candidate == pieces[1]) continue;
      folders.push_back(candidate);
    }
  }
  ActivitySignals signals{firstUnique(domains, kSignalLimit), firstUnique(urlPaths, kSignalLimit),
                          firstUnique(filePaths, kSignalLimit), firstUnique(folders, kSignalLimit)};
  if (signals.allEmpty()) return std::nullopt;
  return signals;
}

std::string ContentSampler::truncatedContent(std::string_view value, std::size_t limit) {
  if (text::Graphemes::count(value) <= limit) return std::string(value);
  std::string result;
  std::size_t resultCount = 0;
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t end = value.find('\n', at);
    if (end == std::string_view::npos) end = value.size();
    std::string_view piece = value.substr(at, end - at);
    std::size_t pieceCount = text::Graphemes::count(piece);
    if (result.empty()) {
      if (pieceCount >= limit) return prefixCharacters(piece, limit);
      result.assign(piece);
      resultCount = pieceCount;
    } else {
      if (resultCount + 1 + pieceCount > limit) return result;
      result.append("\n").append(piece);
      resultCount += 1 + pieceCount;
    }
    at = end + 1;
  }
  return result;
}

ContentFailureReason ContentSampler::refinedReason(ContentFailureReason reason, std::string_view title) {
  if (reason == ContentFailureReason::ocrEmpty && text::trimWhitespace(title).empty()) {
    return ContentFailureReason::ocrEmptyUntitled;
  }
  return reason;
}

}  // namespace ostrel
