/*
 * Picks the latest earlier recording that belongs with a given subject, and formats the date label
 * for one. The search first filters the candidates by eligibility, then looks for a shared
 * calendar series, and turns to the counterparty only when no series match exists and the caller
 * allows it. The result carries the recording's id and which of the two rules matched.
 */
#include "library/model/previous_recording_finder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "library/model/counterparty_key.h"

namespace ostrel {

namespace {

std::tm localTime(platform::Date date) {
  // Rounds down rather than towards zero, so a time before 1970 stays in its own second: -0.5
  // becomes -1, not 0.
  const auto seconds = std::time_t(std::floor(date.unixSeconds()));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace

bool PreviousRecordingFinder::isEligible(const Candidate& candidate, const Subject& subject) {
  if (subject.id && candidate.id == *subject.id) return false;
  if (candidate.status == RecordingStatus::failed || candidate.status == RecordingStatus::needsRepair) return false;
  // The limit itself is excluded: a candidate created at exactly that time is not earlier.
  if (subject.before && candidate.createdAt.referenceSeconds() >= subject.before->referenceSeconds()) return false;
  // Two recordings of one occurrence of an event are not previous to each other. The check applies
  // only when both sides have an instance identifier; a missing one excludes nothing.
  if (subject.keys && candidate.keys && subject.keys->instanceID && candidate.keys->instanceID &&
      *subject.keys->instanceID == *candidate.keys->instanceID) {
    return false;
  }
  return true;
}

std::optional<PreviousRecordingFinder::Candidate> PreviousRecordingFinder::latest(
    const std::vector<Candidate>& candidates) {
  std::optional<Candidate> kept;
  for (const Candidate& candidate : candidates) {
    // The strict comparison keeps the first of several candidates with the same creation time, so
    // input order decides ties.
    if (!kept || candidate.createdAt.referenceSeconds() > kept->createdAt.referenceSeconds()) kept = candidate;
  }
  return kept;
}

std::optional<std::string> PreviousRecordingFinder::counterpartyKey(const std::string& name, const Resolver& resolver) {
  std::string source = name;
  if (resolver) {
    // A resolver with no answer leaves the name as given. Subject and candidates go through this
    // same path, so two names that resolve to one text get equal keys.
    if (auto resolved = resolver(name)) source = *resolved;
  }
  std::string key = counterpartyMatchKey(source);
  // An empty key counts as no key; otherwise all names that reduce to nothing would match each
  // other.
  if (key.empty()) return std::nullopt;
  return key;
}

PreviousRecordingFinder::Found PreviousRecordingFinder::find(const std::vector<Candidate>& candidates,
                                                             const Subject& subject, bool allowCounterparty) {
  return findResolvingCounterparty(candidates, subject, allowCounterparty, Resolver());
}

PreviousRecordingFinder::Found PreviousRecordingFinder::findResolvingCounterparty(
    const std::vector<Candidate>& candidates, const Subject& subject, bool allowCounterparty,
    const Resolver& resolver) {
  std::vector<Candidate> eligible;
  for (const Candidate& candidate : candidates) {
    if (isEligible(candidate, subject)) eligible.push_back(candidate);
  }
  if (subject.keys && subject.keys->seriesID) {
    std::vector<Candidate> series;
    for (const Candidate& candidate : eligible) {
      // The subject's series is known to be present here, so a candidate without one compares
      // unequal.
      if (candidate.keys && candidate.keys->seriesID == subject.keys->seriesID) series.push_back(candidate);
    }
    if (auto found = latest(series)) return std::make_pair(found->id, Match::series);
  }
  if (!allowCounterparty || !subject.counterpartyName) return std::nullopt;
  const auto subjectKey = counterpartyKey(*subject.counterpartyName, resolver);
  if (!subjectKey) return std::nullopt;
  std::vector<Candidate> same;
  for (const Candidate& candidate : eligible) {
    if (!candidate.counterpartyName) continue;
    // A candidate without a usable key never matches, since subjectKey holds a value at this
    // point.
    if (counterpartyKey(*candidate.counterpartyName, resolver) == subjectKey) same.push_back(candidate);
  }
  if (auto found = latest(same)) return std::make_pair(found->id, Match::counterparty);
  return std::nullopt;
}

std::string PreviousRecordingFinder::dateLabel(platform::Date date, platform::Date reference) {
  const std::tm day = localTime(date);
  const std::tm now = localTime(reference);
  char text[32];
  // Compares local years, not elapsed time: 31 December 2024 seen from 1 January 2025 gives
  // "2024/12/31", while 5 March 2025 gives "3/5".
  if (day.tm_year == now.tm_year) {
    std::snprintf(text, sizeof text, "%d/%d", day.tm_mon + 1, day.tm_mday);
  } else {
    std::snprintf(text, sizeof text, "%04d/%d/%d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  }
  return text;
}

}  // namespace ostrel
