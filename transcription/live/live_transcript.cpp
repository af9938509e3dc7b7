/*
 * Holds the text of the running recording as one changing string per channel beside a list of
 * committed entries ordered by start. A commit turns a segment into an entry: it takes the next
 * number, finds its place by the moved start, then blanks that channel's changing text. Reset puts
 * every field back to its initial value.
 */
#include "transcription/live/live_transcript.h"

#include "platform/qt/observable.h"

namespace ostrel {

namespace {

// Must equal the initial value of detectedLocale_ in the header, so that a reset object matches a
// new one.
constexpr const char* kDefaultLocale = "ja-JP";

LiveTranscript::OffsetProvider noOffset() {
  return [] { return 0.0; };
}

}  // namespace

LiveTranscript::LiveTranscript(QObject* parent) : QObject(parent), speakerOffsetProvider_(noOffset()) {}

void LiveTranscript::setVolatileByChannel(std::map<TranscriptChannel, std::string> table) {
  platform::assignIfChanged(this, volatileByChannel_, std::move(table), &LiveTranscript::volatileByChannelChanged);
}

// Stored in the order given: insertCommitted searches by halves, so the entries must already be in
// start order.
void LiveTranscript::setCommittedSegments(std::vector<LiveTranscriptEntry> entries) {
  platform::assignIfChanged(this, committedSegments_, std::move(entries), &LiveTranscript::committedSegmentsChanged);
}

void LiveTranscript::setDetectedLocale(std::string locale) {
  platform::assignIfChanged(this, detectedLocale_, std::move(locale), &LiveTranscript::detectedLocaleChanged);
}

void LiveTranscript::setLastVolatileChannel(std::optional<TranscriptChannel> channel) {
  platform::assignIfChanged(this, lastVolatileChannel_, channel, &LiveTranscript::lastVolatileChannelChanged);
}

void LiveTranscript::setNextEntryID(std::int64_t id) {
  platform::assignIfChanged(this, nextEntryID_, id, &LiveTranscript::nextEntryIDChanged);
}

void LiveTranscript::setSpeakerOffsetProvider(OffsetProvider provider) {
  // An empty std::function throws when called; the zero offset in its place lets commit call the
  // provider unchecked.
  speakerOffsetProvider_ = provider ? std::move(provider) : noOffset();
}

void LiveTranscript::setVolatileText(TranscriptChannel channel, std::string text) {
  // Empty text blanks the channel but keeps its key in the table.
  platform::mutate(
      this, volatileByChannel_, [&](auto& table) { table[channel] = std::move(text); },
      &LiveTranscript::volatileByChannelChanged);
}

void LiveTranscript::commit(const TranscriptSegment& segment) {
  TranscriptSegment moved =
      segment.channel == TranscriptChannel::speaker ? segment.shifted(speakerOffsetProvider_()) : segment;
  // Taken before the increment, so the first entry after a reset is 0. Ids follow commit order,
  // not list order.
  const std::int64_t id = nextEntryID_;
  platform::mutate(this, nextEntryID_, [](std::int64_t& next) { ++next; }, &LiveTranscript::nextEntryIDChanged);
  insertCommitted({id, std::move(moved)});
  setVolatileText(segment.channel, "");
}

void LiveTranscript::insertCommitted(LiveTranscriptEntry entry) {
  // After every entry whose start is at most the new one's; a start that is not a number
  // compares as earlier than everything.
  std::size_t lo = 0;
  std::size_t hi = committedSegments_.size();
  const double start = entry.segment.startSeconds;
  // With starts 1, 2, 2, 5 and a new 2, lo goes to 3, then hi to 3: it lands before the 5.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (start >= committedSegments_[mid].segment.startSeconds) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  platform::mutate(
      this, committedSegments_,
      [&](auto& entries) { entries.insert(entries.begin() + std::ptrdiff_t(lo), std::move(entry)); },
      &LiveTranscript::committedSegmentsChanged);
}

void LiveTranscript::reset() {
  setVolatileByChannel({});
  setLastVolatileChannel(std::nullopt);
  setCommittedSegments({});
  setDetectedLocale(kDefaultLocale);
  // Numbers start over, so an id is unique only between resets.
  setNextEntryID(0);
  setSpeakerOffsetProvider(noOffset());
}

}  // namespace ostrel
