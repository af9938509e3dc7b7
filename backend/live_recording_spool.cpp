/*
 * Holds undelivered reports in a list and mirrors it to a JSON array on disk. The coroutine
 * operations post their work to one strand, which serializes access to entries_ and loaded_;
 * load(), prune(), save() and enqueueNow() take no lock and must therefore run there. The first
 * operation reads the file, and later ones work on the list in memory. Entries leave when they are
 * removed, replaced, too old or over the cap.
 */
#include "backend/live_recording_spool.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/crypto/random.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"
#include "platform/qt/awaitables.h"

namespace ostrel {
namespace {

using platform::json::Json;
using platform::json::OrderedJson;

// Accepts 36 characters with hyphens at positions 8, 13, 18 and 23 and hex digits elsewhere, and
// returns them in upper case. The version and variant digits are not checked.
std::optional<std::string> canonicalUUID(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  std::string upper = text;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // The character functions are undefined for negative values, so bytes from 0x80 up must become
    // unsigned char first.
    if (hyphen ? upper[i] != '-' : !std::isxdigit(static_cast<unsigned char>(upper[i]))) return std::nullopt;
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  return upper;
}

// All or nothing: a single element that does not decode makes the whole document count as
// unreadable.
std::optional<std::vector<LiveRecordingSpool::Entry>> decodeEntries(const std::string& bytes) {
  auto document = platform::json::parseDocument(bytes);
  if (!document || !document->is_array()) return std::nullopt;
  std::vector<LiveRecordingSpool::Entry> entries;
  for (const auto& element : *document) {
    if (!element.is_object()) return std::nullopt;
    auto id = element.find("id");
    auto enqueuedAt = element.find("enqueuedAt");
    auto report = element.find("report");
    if (id == element.end() || !id->is_string() || enqueuedAt == element.end() || !enqueuedAt->is_number() ||
        report == element.end())
      return std::nullopt;
    auto uuid = canonicalUUID(id->get<std::string>());
    auto decoded = LiveRecordingReport::fromJson(*report);
    if (!uuid || !decoded) return std::nullopt;
    entries.push_back({*uuid, platform::Date::fromReferenceSeconds(enqueuedAt->get<double>()), std::move(*decoded)});
  }
  return entries;
}

// The sort is stable, so entries with equal times keep their order in the list.
void sortByTime(std::vector<LiveRecordingSpool::Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.enqueuedAt < b.enqueuedAt; });
}

}  // namespace

LiveRecordingSpool::LiveRecordingSpool(std::filesystem::path fileURL, std::function<std::string()> newId)
    : fileURL_(std::move(fileURL)), newId_(std::move(newId)) {
  if (!newId_) newId_ = [] { return platform::crypto::randomUUIDString(); };
}

// Jobs on the strand use a raw this, so the members must outlive them.
LiveRecordingSpool::~LiveRecordingSpool() { strand_.sync(); }

void LiveRecordingSpool::load() {
  if (loaded_) return;
  // Set before the read, so a missing or undecodable file is not tried again and a later load()
  // cannot overwrite the list in memory.
  loaded_ = true;
  auto bytes = platform::fs::AtomicFile::read(fileURL_);
  if (!bytes) return;
  // A file that does not decode is left to be replaced by the next save.
  if (auto entries = decodeEntries(*bytes)) entries_ = std::move(*entries);
}

// An entry exactly kMaxAgeSeconds old stays; only older ones go. Above the cap the list is sorted
// by time and the oldest are cut, so with 503 entries the first three are dropped. Otherwise the
// list keeps its order.
void LiveRecordingSpool::prune(platform::Date now) {
  std::erase_if(entries_, [&](const Entry& entry) { return now.secondsSince(entry.enqueuedAt) > kMaxAgeSeconds; });
  if (entries_.size() > kMaxEntries) {
    sortByTime(entries_);
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
  }
}

// Writes the whole list each time. A failure is not reported; the entries stay in memory and the
// next save() writes them again.
void LiveRecordingSpool::save() {
  OrderedJson array = OrderedJson::array();
  for (const Entry& entry : entries_) {
    OrderedJson element = OrderedJson::object();
    element["id"] = entry.id;
    element["enqueuedAt"] = entry.enqueuedAt.referenceSeconds();
    // The round trip through text converts the report's JSON to the ordered type of the array
    // around it.
    element["report"] = OrderedJson::parse(entry.report.toJson().dump());
    array.push_back(std::move(element));
  }
  auto bytes = platform::json::JsonWriter({.sortKeys = false, .pretty = false, .escapeSlash = true}).write(array);
  if (!bytes) return;
  std::error_code ignored;
  std::filesystem::create_directories(fileURL_.parent_path(), ignored);
  (void)platform::fs::AtomicFile::write(fileURL_, *bytes);
}

// The first queued start of a recording wins. Another kind replaces its queued counterpart, with a
// new id and time, unless the queued one is later: a stop queued at 100 gives way to one at 100 or
// 120, but not to one at 90. Heartbeats are ignored.
void LiveRecordingSpool::enqueueNow(LiveRecordingReport report, platform::Date time) {
  if (report.kind == LiveRecordingReport::Kind::heartbeat) return;
  load();
  Entry entry{newId_(), time, std::move(report)};
  auto queued = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.report.recordingId == entry.report.recordingId && e.report.kind == entry.report.kind;
  });
  if (queued != entries_.end()) {
    if (entry.report.kind == LiveRecordingReport::Kind::start) return;
    if (queued->enqueuedAt > time) return;
    *queued = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
  // Ages are measured against the time of this report, not against a clock.
  prune(time);
  save();
}

QCoro::Task<void> LiveRecordingSpool::enqueue(LiveRecordingReport report, platform::Date time) {
  auto job = platform::runOn(strand_, [this, report = std::move(report), time]() mutable {
    enqueueNow(std::move(report), time);
  });
  co_await job;
}

QCoro::Task<std::vector<LiveRecordingSpool::Entry>> LiveRecordingSpool::pendingEntries(platform::Date now) {
  auto job = platform::runOn(strand_, [this, now] {
    load();
    std::size_t before = entries_.size();
    prune(now);
    // prune() changes the list only by removing entries, so an equal size means that the file is
    // still up to date.
    if (entries_.size() != before) save();
    return orderedForSending(entries_);
  });
  co_return co_await job;
}

// An id that is no longer in the list changes nothing and causes no write.
QCoro::Task<void> LiveRecordingSpool::remove(std::string id) {
  auto job = platform::runOn(strand_, [this, id = std::move(id)] {
    load();
    std::size_t before = entries_.size();
    std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
    if (entries_.size() != before) save();
  });
  co_await job;
}

// Counts without pruning, so entries past the age limit are included until the next prune.
QCoro::Task<std::size_t> LiveRecordingSpool::count() {
  auto job = platform::runOn(strand_, [this] {
    load();
    return entries_.size();
  });
  co_return co_await job;
}

// Sorts by time, then arranges each recording's entries by kind within the slots they already
// occupy, so other recordings keep their places. Stop A at 10, start B at 20 and start A at 30
// become start A, start B, stop A.
std::vector<LiveRecordingSpool::Entry> LiveRecordingSpool::orderedForSending(std::vector<Entry> entries) {
  sortByTime(entries);
  std::map<std::string, std::vector<std::size_t>> positions;
  for (std::size_t i = 0; i < entries.size(); ++i) positions[entries[i].report.recordingId].push_back(i);
  for (const auto& [recordingId, slots] : positions) {
    if (slots.size() < 2) continue;
    std::vector<Entry> group;
    // Copied out first, since writing straight into the slots would overwrite entries not yet
    // placed.
    for (std::size_t slot : slots) group.push_back(entries[slot]);
    // The numeric order of the Kind values decides the send order, so rearranging that enum
    // changes it.
    std::stable_sort(group.begin(), group.end(), [](const Entry& a, const Entry& b) {
      return static_cast<int>(a.report.kind) < static_cast<int>(b.report.kind);
    });
    for (std::size_t i = 0; i < slots.size(); ++i) entries[slots[i]] = std::move(group[i]);
  }
  return entries;
}

}  // namespace ostrel
