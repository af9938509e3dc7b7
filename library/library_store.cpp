/*
 * Builds the library's parts over one shared index and gives each part that can fail a callback
 * that ends in setLastError, so their failures meet in a single value and signal.
 */
#include "library/library_store.h"

#include "platform/qt/observable.h"

namespace ostrel {

// Members are built in declaration order, whatever this list says: lastError_ and index_ must stay
// declared ahead of the parts that hold references or callbacks to them.
LibraryStore::LibraryStore(IndexModelContext& context, RecordingHolds& holds, platform::Clock& clock, QObject* parent)
    : QObject(parent),
      holds_(holds),
      index_(context),
      search_(index_),
      edits_(index_, search_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      journals_(index_, search_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      repair_(index_, journals_, clock, [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      deletion_(
          index_, edits_, clock,
          [this](const std::string& id) { return holds_.holds(id); },
          [this](std::optional<std::string> text) { setLastError(std::move(text)); }),
      work_(index_, holds) {
  connect(&index_, &RecordingIndex::forgotten, &search_, &RecordingSearch::forget);
}

LibraryStore::~LibraryStore() = default;

void LibraryStore::setLastError(std::optional<std::string> text) {
  platform::assignIfChanged(this, lastError_, std::move(text), &LibraryStore::lastErrorChanged);
}

}  // namespace ostrel
