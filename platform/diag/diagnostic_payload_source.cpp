/*
 * Turns the record files in a reports folder into one payload of crashes and hangs and hands it to
 * the subscribers. deliverPending() drives this: collect() reads and parses without deleting, the
 * subscribers are called in the order they were added, and the collected files are removed after
 * that. An exception from a subscriber therefore leaves the files in place for a later call.
 */
#include "platform/diag/diagnostic_payload_source.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/core/host_info.h"
#include "platform/diag/diagnostic_record.h"

namespace platform::diag {

namespace {

// The name must be longer than the suffix and must not start with a dot: crash-12.rec passes,
// while .rec and .crash-12.rec do not.
bool isRecordName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".rec") == 0 && name[0] != '.';
}

bool isLeftoverName(const std::string& name) {
  return name.size() > 8 && name[0] == '.' && name.compare(name.size() - 8, 8, ".partial") == 0;
}

}  // namespace

DiagnosticPayloadSource::DiagnosticPayloadSource(std::filesystem::path reportsDirectory, Host host)
    : directory_(std::move(reportsDirectory)), host_(std::move(host)) {}

void DiagnosticPayloadSource::addSubscriber(Subscriber subscriber) { subscribers_.push_back(std::move(subscriber)); }

DiagnosticPayloadSource::Host DiagnosticPayloadSource::currentHost() {
  Host host;
  const std::string kernel = HostInfo::kernelName() + " " + HostInfo::kernelRelease();
  const auto distribution = HostInfo::distributionName();
  host.osVersion = distribution ? *distribution + " (" + kernel + ")" : kernel;
  host.deviceType = HostInfo::machineModel().value_or(HostInfo::kernelMachine());
  host.platformArchitecture = HostInfo::compiledArchitecture();
  return host;
}

DiagnosticPayloadSource::Collected DiagnosticPayloadSource::collect() const {
  Collected collected;
  std::error_code error;
  std::vector<std::filesystem::path> names;
  // With the error_code overloads a missing or unreadable folder does not throw; the loop ends and
  // whatever was found so far is used.
  for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isRecordName(name)) names.push_back(it->path());
    else if (isLeftoverName(name)) collected.files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the order of the payload's lists repeatable.
  // It is text order: crash-10.rec comes before crash-9.rec.
  std::sort(names.begin(), names.end());

  std::vector<CrashDiagnostic> crashes;
  std::vector<HangDiagnostic> hangs;
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool any = false;
  for (const auto& path : names) {
    // Listed before parsing, so that a malformed record is removed as well and not read again at
    // each call.
    collected.files.push_back(path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto record = parseDiagnosticRecord(text.str());
    if (!record) {
      log_.notice("diagnostic record dropped: " + path.filename().string() + ": " + record.error().description);
      continue;
    }
    DiagnosticMetadata metadata{host_.osVersion, host_.deviceType, record->build, host_.platformArchitecture,
                                record->pid};
    if (record->kind == DiagnosticRecord::Kind::crash) {
      CrashDiagnostic crash;
      crash.metadata = std::move(metadata);
      crash.callStackTreeJSON = callStackTreeJSON(*record);
      crash.signal = record->signal;
      crash.exceptionCode = record->code;
      crashes.push_back(std::move(crash));
    } else {
      HangDiagnostic hang;
      hang.metadata = std::move(metadata);
      hang.callStackTreeJSON = callStackTreeJSON(*record);
      hang.hangDurationSeconds = double(record->durationMillis) / 1000.0;
      hangs.push_back(std::move(hang));
    }
    // The flag lets the first record set both bounds; otherwise the initial zero would win as the
    // minimum. Times of 5000000 and 2000000 give a payload from second 2 to second 5.
    if (!any || record->timeMicros < first) first = record->timeMicros;
    if (!any || record->timeMicros > last) last = record->timeMicros;
    any = true;
  }
  if (any) {
    DiagnosticPayload payload;
    payload.timeStampBegin = Date::fromUnixSeconds(double(first) / 1e6);
    payload.timeStampEnd = Date::fromUnixSeconds(double(last) / 1e6);
    // A kind with no records leaves its list absent rather than empty.
    if (!crashes.empty()) payload.crashDiagnostics = std::move(crashes);
    if (!hangs.empty()) payload.hangDiagnostics = std::move(hangs);
    collected.payloads.push_back(std::move(payload));
  }
  return collected;
}

void DiagnosticPayloadSource::deliverPending() {
  Collected collected = collect();
  if (!collected.payloads.empty()) {
    for (const auto& subscriber : subscribers_) subscriber(collected.payloads);
  }
  for (const auto& path : collected.files) {
    // A failed removal is passed over, and the next call would collect that file again.
    std::error_code error;
    std::filesystem::remove(path, error);
  }
}

}  // namespace platform::diag
