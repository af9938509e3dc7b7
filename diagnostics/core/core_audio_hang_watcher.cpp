/*
 * Polls the unified log on a thread of its own and posts the handler once for each matching entry.
 * Successive polls read overlapping windows, so an entry is seen many times; the map in PollState
 * filters out the repeats. That state lives in the run loop, so a restarted watch has forgotten
 * what was reported before. Starting and stopping both join the old thread, so two loops never run
 * at once.
 */
#include "diagnostics/core/core_audio_hang_watcher.h"

#include "platform/json/json_writer.h"
#include "platform/text/graphemes.h"

namespace ostrel {

CoreAudioHangWatcher::CoreAudioHangWatcher(std::shared_ptr<platform::log::LogStore> store, platform::Clock& clock,
                                           Post postToMain, Options options)
    : store_(std::move(store)), clock_(clock), post_(std::move(postToMain)), options_(std::move(options)) {}

CoreAudioHangWatcher::~CoreAudioHangWatcher() { stop(); }

void CoreAudioHangWatcher::start(Handler handler) {
  stop();
  stopSource_ = platform::CancellationSource();
  thread_ = std::thread([this, token = stopSource_.token(), handler = std::move(handler)] { run(token, handler); });
}

void CoreAudioHangWatcher::stop() {
  if (!thread_.joinable()) return;
  // Cancelling must come before the join, as the loop ends only on cancellation. A poll under way
  // is finished first, so this can block for as long as one read takes.
  stopSource_.cancel();
  thread_.join();
}

void CoreAudioHangWatcher::run(platform::CancellationToken token, Handler handler) {
  log_.notice("hang watcher started");
  PollState state;
  while (!token.isCancelled()) {
    poll(state, handler);
    // A stop during the sleep ends it at once; the loop then sees the cancellation.
    clock_.sleepFor(platform::ClockKind::continuous, platform::seconds(kPollIntervalSeconds), token);
  }
}

bool CoreAudioHangWatcher::shouldReport(platform::Date date, const std::string& message, platform::Date now,
                                        std::map<std::string, platform::Date>& reported) {
  // Entries are remembered for longer than the 60 s window reaches back. One dated at second 100
  // is read until second 160 and forgotten after 190, so it cannot be reported twice.
  const platform::Date horizon = now.addingSeconds(-kRememberSeconds);
  std::erase_if(reported, [&](const auto& item) { return item.second < horizon; });
  const auto boundaries = platform::text::Graphemes::boundaries(message);
  // The cut lies on a grapheme boundary and never splits a character. Entries with the same date
  // and the same beginning count as one.
  const std::size_t cut = boundaries.size() > 40 ? boundaries[40] : message.size();
  const std::string key = platform::json::numberText(date.unixSeconds()) + "|" + message.substr(0, cut);
  return reported.emplace(key, date).second;
}

void CoreAudioHangWatcher::poll(PollState& state, const Handler& handler) {
  const platform::Date now = clock_.date();
  ++state.pollCount;
  auto reader = store_->open();
  if (!reader) {
    log_.error("OSLogStore(.system) create failed (poll #" + std::to_string(state.pollCount) +
               "): " + reader.error().description);
    return;
  }
  long visible = 0;
  platform::log::LogStoreQuery query;
  query.since = now.addingSeconds(-kWindowSeconds);
  query.process = options_.process;
  auto read = (*reader)->read(query, [&](const platform::log::LogStoreEntry& entry) {
    if (entry.kind != platform::log::LogStoreEntry::Kind::logMessage) return;
    // Counted before the filter, so the alive message below shows whether the process's entries
    // can be read at all.
    ++visible;
    const bool matches = entry.process == options_.process && entry.level >= 4 &&
                         entry.message.find(options_.pattern) != std::string::npos;
    if (!matches || !shouldReport(entry.date, entry.message, now, state.reported)) return;
    log_.notice("coreaudiod StartIOThread timeout detected in unified log");
    // The posted call holds its own copy of the handler and does not depend on this thread still
    // running.
    post_([handler] { handler(); });
  });
  if (!read) {
    log_.error("OSLogStore read failed: " + read.error().description);
    return;
  }
  // With 3 s between polls, every hundredth is about one message in five minutes.
  if (state.pollCount == 1 || state.pollCount % 100 == 0) {
    log_.notice("hang watcher alive: poll #" + std::to_string(state.pollCount) +
                ", coreaudiod entries visible in window=" + std::to_string(visible));
  }
}

}  // namespace ostrel
