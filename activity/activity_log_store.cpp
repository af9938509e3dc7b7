#include "activity/activity_log_store.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "activity/content_sampler.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_limits.h"
#include "platform/json/json_writer.h"
#include "platform/text/normalization.h"

namespace ostrel {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// One lock for every copy of the store: appends on the main thread and the upload's
// write-back on a worker never interleave their read-modify-write of a day file.
std::recursive_mutex& dayFileLock() {
  static std::recursive_mutex lock;
  return lock;
}

QDateTime toQDateTime(platform::Date date, const QTimeZone& zone) {
  auto ms = static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0));
  return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

platform::Date fromQDateTime(const QDateTime& dateTime) {
  return platform::Date::fromUnixSeconds(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

bool sameText(const std::string& a, const std::string& b) {
  return a == b || platform::text::Normalization::canonicallyEqual(a, b);
}

std::vector<std::string> mergeSignalList(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         std::size_t limit) {
  std::vector<std::string> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return firstUnique(joined, limit);
}

ActivityStoreError storeError(const std::string& what) { return ActivityStoreError{what}; }

}  // namespace

std::optional<ActivitySignals> mergeSignals(const std::optional<ActivitySignals>& a,
                                            const std::optional<ActivitySignals>& b, std::size_t limit) {
  if (!a && !b) return std::nullopt;
  static const ActivitySignals kEmpty;
  const ActivitySignals& x = a ? *a : kEmpty;
  const ActivitySignals& y = b ? *b : kEmpty;
  ActivitySignals out{mergeSignalList(x.urlDomains, y.urlDomains, limit),
                      mergeSignalList(x.urlPaths, y.urlPaths, limit),
                      mergeSignalList(x.filePaths, y.filePaths, limit),
                      mergeSignalList(x.folders, y.folders, limit)};
  if (out.allEmpty()) return std::nullopt;
  return out;
}

ActivityLogStore::ActivityLogStore(fs::path root, QTimeZone timeZone, const platform::Clock& clock)
    : root_(std::move(root)), timeZone_(std::move(timeZone)), clock_(&clock) {}

std::string ActivityLogStore::dayString(platform::Date date) const {
  return toQDateTime(date, timeZone_).date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

bool ActivityLogStore::sameDay(platform::Date a, platform::Date b) const {
  return toQDateTime(a, timeZone_).date() == toQDateTime(b, timeZone_).date();
}

fs::path ActivityLogStore::fileFor(const std::string& day) const { return root_ / (day + ".json"); }

std::vector<std::string> ActivityLogStore::dayKeys() const {
  std::vector<std::string> keys;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return keys;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() == ".json") keys.push_back(path.stem().string());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::optional<ActivityDayLog> ActivityLogStore::load(const std::string& day) const {
  auto bytes = platform::fs::AtomicFile::read(fileFor(day));
  if (!bytes) return std::nullopt;
  json::Json document = json::parseValue(*bytes);
  if (document.is_discarded()) return std::nullopt;
  auto log = ActivityDayLog::fromJson(document);
  if (!log) return std::nullopt;
  return std::move(*log);
}

platform::Result<void, ActivityStoreError> ActivityLogStore::ensureDirectory() const {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) return platform::fail(storeError(ec.message() + ": " + root_.string()));
  return {};
}

platform::Result<void, ActivityStoreError> ActivityLogStore::save(const ActivityDayLog& log) const {
  if (auto made = ensureDirectory(); !made) return made;
  auto text = json::JsonWriter().write(log.toJson());
  if (!text) return platform::fail(storeError(text.error().message));
  std::lock_guard<std::recursive_mutex> hold(dayFileLock());
  auto written = platform::fs::AtomicFile::write(fileFor(log.date), *text);
  if (!written) return platform::fail(storeError(written.error().description()));
  return {};
}

void ActivityLogStore::backupIfUnreadable(const std::string& day) const {
  std::lock_guard<std::recursive_mutex> hold(dayFileLock());
  fs::path file = fileFor(day);
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  if (load(day)) return;
  fs::path backup = root_ / (day + ".json.bak");
  fs::remove(backup, ec);
  fs::rename(file, backup, ec);
}

std::vector<ActivityBlock> ActivityLogStore::makeBlocks(const ActivitySample& sample, double interval) const {
  platform::Date start = sample.timestamp;
  platform::Date end = start.addingSeconds(interval);
  auto blockFrom = [&](platform::Date from, platform::Date to) {
    ActivityBlock block;
    block.start = from;
    block.end = to;
    block.app = sample.app;
    block.bundleID = sample.bundleID;
    block.title = sample.title;
    block.idle = sample.idle;
    block.recording = sample.recording;
    block.appVersion = sample.appVersion;
    block.reason = sample.reason;
    block.signals = mergeSignals(std::nullopt, sample.signals, ContentSampler::kSignalLimit);
    return block;
  };
  std::optional<platform::Date> midnight;
  if (!sameDay(start, end)) {
    QDateTime local = toQDateTime(start, timeZone_);
    QDateTime next(local.date().addDays(1), QTime(0, 0), timeZone_);
    if (next.isValid() && next > local) midnight = fromQDateTime(next);
  }
  ActivityBlock first = blockFrom(start, midnight ? *midnight : end);
  first.captures = 1;
  first.rawChars = sample.rawCharCount;
  if (!sample.hash.empty() && sample.content) {
    first.sampleHashes = {sample.hash};
    first.content = prefixCharacters(*sample.content, kContentLimit);
    first.hash = contentHash(*first.content);
    first.source = sample.source;
    if (first.source == ContentSource::ocr) first.reason.reset();
  }
  std::vector<ActivityBlock> pieces{std::move(first)};
  if (midnight) pieces.push_back(blockFrom(*midnight, end));
  return pieces;
}

void ActivityLogStore::mergeBlock(const ActivityBlock& block, std::vector<ActivityBlock>& blocks,
                                  double interval) const {
  if (blocks.empty()) {
    blocks.push_back(block);
    return;
  }
  ActivityBlock& last = blocks.back();
  bool continues = sameText(last.app, block.app) && sameText(last.bundleID, block.bundleID) &&
                   sameText(last.title, block.title) && last.idle == block.idle &&
                   last.recording == block.recording && last.appVersion == block.appVersion &&
                   sameDay(last.start, block.start) && block.start.secondsSince(last.end) <= 2 * interval;
  if (!continues) {
    blocks.push_back(block);
    return;
  }
  last.end = std::max(last.end, block.end);
  last.captures += block.captures;
  last.rawChars += block.rawChars;
  last.signals = mergeSignals(last.signals, block.signals, ContentSampler::kSignalLimit);
  if (!block.sampleHashes.empty() && !block.sampleHashes.front().empty() && block.content) {
    const std::string& h = block.sampleHashes.front();
    if (std::find(last.sampleHashes.begin(), last.sampleHashes.end(), h) == last.sampleHashes.end()) {
      last.sampleHashes.push_back(h);
      std::string joined = last.content ? *last.content + "\n" + *block.content : *block.content;
      std::string cut = prefixCharacters(joined, kContentLimit);
      if (!last.content || cut != *last.content) {
        last.hash = contentHash(cut);
        last.content = std::move(cut);
      }
      if (last.source == ContentSource::none) last.source = block.source;
    }
  }
  if (last.source == ContentSource::ocr) {
    last.reason.reset();
  } else if (!last.reason) {
    last.reason = block.reason;
  }
}

platform::Result<void, ActivityStoreError> ActivityLogStore::append(const ActivitySample& sample) const {
  std::lock_guard<std::recursive_mutex> hold(dayFileLock());
  return appendLocked(sample);
}

platform::Result<void, ActivityStoreError> ActivityLogStore::appendLocked(const ActivitySample& sample) const {
  if (auto made = ensureDirectory(); !made) return made;
  std::vector<ActivityBlock> pieces = makeBlocks(sample, kInterval);
  std::string zoneId = timeZone_.id().toStdString();
  for (std::size_t position = 0; position < pieces.size(); ++position) {
    const ActivityBlock& piece = pieces[position];
    std::string key = dayString(piece.start);
    ActivityDayLog log;
    if (auto loaded = load(key)) {
      log = std::move(*loaded);
    } else {
      // Never overwrite a day file that could not be read.
      backupIfUnreadable(key);
      log.date = key;
      log.timezone = zoneId;
    }
    std::stable_sort(log.blocks.begin(), log.blocks.end(),
                     [](const ActivityBlock& a, const ActivityBlock& b) { return a.start < b.start; });
    mergeBlock(piece, log.blocks, kInterval);
    if (position == 0) {
      ActivityDayMetrics metrics = log.metrics.value_or(ActivityDayMetrics{});
      metrics.captures += 1;
      switch (sample.source) {
        case ContentSource::ocr:
          metrics.ocrCaptures += 1;
          metrics.rawChars += sample.rawCharCount;
          break;
        case ContentSource::ax: break;
        case ContentSource::none:
          metrics.reasons[sample.reason ? rawValue(*sample.reason) : "unknown"] += 1;
          break;
      }
      log.metrics = std::move(metrics);
    }
    log.timezone = zoneId;
    log.lastAppendedAt = clock_->date();
    if (auto saved = save(log); !saved) return saved;
  }
  return {};
}

platform::Result<bool, ActivityStoreError> ActivityLogStore::update(
    const std::string& day, const std::function<bool(ActivityDayLog&)>& change) const {
  std::lock_guard<std::recursive_mutex> hold(dayFileLock());
  auto log = load(day);
  if (!log) return false;
  if (!change(*log)) return true;
  if (auto saved = save(*log); !saved) return platform::fail(saved.error());
  return true;
}

void ActivityLogStore::prune(platform::Date now) const {
  QDateTime cutoff = toQDateTime(now, timeZone_).addDays(-kKeepDays);
  if (!cutoff.isValid()) return;
  for (const std::string& key : dayKeys()) {
    QDate date = QDate::fromString(QString::fromStdString(key), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) continue;
    QDateTime start = date.startOfDay(timeZone_);
    if (!start.isValid() || start >= cutoff) continue;
    std::error_code ec;
    fs::remove(fileFor(key), ec);
  }
}

}  // namespace ostrel
