/*
 * Gathers diagnostics into a folder and can pack a folder into a zip archive. The folder gets the
 * snapshot, a day of log lines, the recording breadcrumb and, for a limited number of recordings,
 * redacted metadata and optional transcripts. Failing to write the snapshot or redacted metadata,
 * or to create a folder, ends the build; the log, the breadcrumb and the transcripts are best
 * effort. Metadata that cannot be redacted is left out and listed in the snapshot, which is then
 * written a second time.
 */
#include "diagnostics/core/diagnostics_bundle_builder.h"

#include <nlohmann/json.hpp>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/json/json_limits.h"
#include "platform/json/json_writer.h"
#include "platform/text/graphemes.h"
#include "platform/zip/folder_zipper.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;
using Fail = DiagnosticsBundleError;

// What the archive takes from the data folder is read below `root` without following a link
// anywhere: a link there leads out of it, and what it names is no file of the program's.
std::optional<std::string> readFile(const fs::path& path, const fs::path& root) {
  auto bytes = platform::fs::AtomicFile::read(path, {.followLinks = false, .within = root});
  // Any error gives nothing, so callers treat a file that cannot be read like one that is absent.
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

platform::Result<void, Fail> writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffered bytes, so the stream is checked only afterwards; a failed open or
  // write shows up in the same check.
  out.close();
  if (!out) return platform::fail(Fail{"The file “" + path.filename().string() + "” couldn’t be saved."});
  return {};
}

platform::Result<void, Fail> makeFolder(const fs::path& path) {
  std::error_code error;
  // A folder that already exists is no error, so this can be called again for the same path.
  fs::create_directories(path, error);
  if (error) {
    return platform::fail(Fail{"The folder “" + path.filename().string() + "” couldn’t be created: " + error.message()});
  }
  return {};
}

tm localParts(platform::Date date, int* millis) {
  const double seconds = date.unixSeconds();
  const double whole = std::floor(seconds);
  // Rounding down keeps the milliseconds within 0 to 999 even before 1970: -0.25 s becomes second
  // -1 and 750 ms.
  if (millis) *millis = int((seconds - whole) * 1000.0);
  const time_t t = time_t(whole);
  tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

// Why bytes are no JSON, by position only: the parser's own message quotes the bytes, and
// they are what must not leave.
std::string notJSON(std::string_view bytes) {
  std::string where;
  if (platform::json::nestsTooDeep(bytes)) {
    where = "nested deeper than " + std::to_string(platform::json::kMaxNestingDepth) + " levels";
  } else {
    // The bytes are parsed again only for the exception, which carries the position. The general
    // handler comes last because the other two types derive from it; it leaves the reason empty,
    // and the message then has no bracketed part.
    try {
      [[maybe_unused]] const auto parsed = platform::json::Json::parse(bytes.begin(), bytes.end());
    } catch (const platform::json::Json::parse_error& error) {
      where = "at byte " + std::to_string(error.byte);
    } catch (const platform::json::Json::out_of_range&) {
      where = "a number out of range";
    } catch (const platform::json::Json::exception&) {
    }
  }
  return "The data couldn’t be read because it isn’t in the correct format" +
         (where.empty() ? std::string() : " (" + where + ")") + ".";
}

const char* levelName(int level) {
  switch (level) {
    case 0: return "undefined";
    case 1: return "debug";
    case 2: return "info";
    case 3: return "notice";
    case 4: return "error";
    case 5: return "fault";
    default: return "unknown";
  }
}

}  // namespace

// Named by local time to the minute, so 09:07 ends in "-0907.zip" and two archives of the same
// minute share a name.
std::string DiagnosticsBundleBuilder::archiveFileName(platform::Date date) {
  const tm parts = localParts(date, nullptr);
  char text[64];
  std::snprintf(text, sizeof text, "ostrel-recorder-diagnostics-%04d%02d%02d-%02d%02d.zip", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min);
  return text;
}

std::string DiagnosticsBundleBuilder::logLine(const platform::log::LogStoreEntry& entry) {
  int millis = 0;
  const tm parts = localParts(entry.date, &millis);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return std::string(stamp) + " [" + levelName(entry.level) + "] " + entry.category + ": " + entry.message + "\n";
}

platform::Result<long, DiagnosticsBundleError> DiagnosticsBundleBuilder::writeLog(platform::log::LogStore& store,
                                                                                  const fs::path& to,
                                                                                  platform::Date since,
                                                                                  const std::string& subsystem) {
  // The store is opened before the file is truncated, so a store that cannot be opened leaves an
  // earlier log in place.
  auto reader = store.open();
  if (!reader) return platform::fail(Fail{reader.error().description});
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return platform::fail(Fail{"The file “" + to.filename().string() + "” couldn’t be opened."});
  long lines = 0;
  platform::log::LogStoreQuery query;
  query.since = since;
  query.subsystem = subsystem;
  auto read = (*reader)->read(query, [&](const platform::log::LogStoreEntry& entry) {
    if (entry.kind != platform::log::LogStoreEntry::Kind::logMessage) return;
    out << logLine(entry);
    ++lines;
  });
  out.close();
  if (!read) return platform::fail(Fail{read.error().description});
  // The count lets the caller tell a log without entries from one that could not be read, which is
  // an error.
  return lines;
}

platform::Result<std::string, DiagnosticsBundleError> DiagnosticsBundleBuilder::redactMeta(std::string_view bytes) {
  platform::json::Json meta = platform::json::parseValue(bytes);
  // Malformed input comes back as a discarded value, and notJSON then works out a reason that
  // quotes none of it.
  if (meta.is_discarded()) return platform::fail(Fail{notJSON(bytes)});
  if (!meta.is_object()) return std::string(bytes);
  for (const char* key : {"contextNotes", "meetingNotes", "summaryMeetingNotes"}) {
    auto found = meta.find(key);
    // A note that is absent or null stays as it is, so the reader can still tell that there was
    // none.
    if (found == meta.end() || !found->is_string()) continue;
    // Counts characters as a reader sees them, not bytes: "héllo" becomes "<redacted 5 chars>"
    // although it takes 6 bytes in UTF-8.
    const std::size_t characters = platform::text::Graphemes::count(found->get<std::string>());
    *found = "<redacted " + std::to_string(characters) + " chars>";
  }
  auto linked = meta.find("linkedEvent");
  // The event's other members stay; only the two that name people are removed.
  if (linked != meta.end() && linked->is_object()) {
    linked->erase("participants");
    linked->erase("organizer");
  }
  auto written = platform::json::JsonWriter().write(meta);
  if (!written) return platform::fail(Fail{written.error().message});
  return *written;
}

platform::Result<void, DiagnosticsBundleError> DiagnosticsBundleBuilder::zip(const fs::path& folder,
                                                                            const fs::path& destination) {
  auto zipped = platform::zip::FolderZipper::zip(folder, destination);
  if (!zipped) return platform::fail(Fail{zipped.error().description});
  return {};
}

platform::Result<fs::path, DiagnosticsBundleError> DiagnosticsBundleBuilder::build(
    DiagnosticsSnapshot snapshot, const std::vector<std::string>& recordingIDs, const fs::path& into,
    const std::string& folderName, platform::Date now) const {
  const fs::path folder = into / folderName;
  if (auto made = makeFolder(folder); !made) return platform::fail(made.error());
  // Written before anything else is gathered, so a later failure still leaves a snapshot in the
  // folder.
  auto encoded = encodeDiagnosticsSnapshot(snapshot);
  if (!encoded) return platform::fail(Fail{encoded.error().message});
  if (auto written = writeFile(folder / "snapshot.json", *encoded); !written) return platform::fail(written.error());

  const fs::path logFile = folder / "log.txt";
  // The last 24 hours.
  const platform::Date since = now.addingSeconds(-86400);
  auto logged = logStore ? writeLog(*logStore, logFile, since, platform::log::kSubsystem)
                         : platform::Result<long, Fail>(platform::fail(Fail{"No log store is available."}));
  // A desktop without a journal, or one that keeps none of this program's lines, still
  // sends the lines this run kept.
  if ((!logged || *logged == 0) && recentLog) {
    // This truncates and rewrites the same file. The result is replaced only when lines were
    // written, so otherwise the first outcome, error or zero, still decides what follows.
    if (auto kept = writeLog(*recentLog, logFile, since, platform::log::kSubsystem); kept && *kept > 0) logged = kept;
  }
  // The reason takes the place of the log, so the archive itself tells why there is none.
  if (!logged) (void)writeFile(logFile, "ログの取得に失敗しました: " + logged.error().description);

  if (const auto breadcrumb = readFile(appSupportRoot / "recording-breadcrumb.json", appSupportRoot)) {
    (void)writeFile(folder / "recording-breadcrumb.json", *breadcrumb);
  }

  // IDs beyond the limit are ignored, so the order of the list decides which recordings are
  // included.
  const std::size_t count = std::min(recordingIDs.size(), kMaxRecordings);
  if (count > 0) {
    if (auto made = makeFolder(folder / "recordings"); !made) return platform::fail(made.error());
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& id = recordingIDs[i];
    const fs::path source = recordingsRoot / id;
    const fs::path target = folder / "recordings" / id;
    // The recordings folder lies in the data folder; neither it nor anything below is followed.
    const fs::path root = recordingsRoot.parent_path();
    if (auto bytes = readFile(source / "meta.json", root)) {
      auto redacted = redactMeta(*bytes);
      if (redacted) {
        // Created only once there is something to put in it, so a recording with neither file
        // leaves no empty folder.
        if (auto made = makeFolder(target); !made) return platform::fail(made.error());
        if (auto written = writeFile(target / "meta.json", *redacted); !written) return platform::fail(written.error());
      } else {
        // Metadata that cannot be read cannot be redacted, so none of it leaves; the listing
        // tells the file was there and why it was left out.
        snapshot.archiveProblems.push_back("recordings/" + id + "/meta.json: left out, " +
                                           std::to_string(bytes->size()) + " bytes: " + redacted.error().description);
      }
    }
    // Transcripts are copied as they are, without redaction, and only when this option is set.
    if (!includeTranscripts) continue;
    if (const auto transcript = readFile(source / "transcript.json", root)) {
      if (auto made = makeFolder(target); !made) return platform::fail(made.error());
      (void)writeFile(target / "transcript.json", *transcript);
    }
  }
  // Problems are found only after the first snapshot was written, so it is encoded again with them
  // and replaces that file.
  if (!snapshot.archiveProblems.empty()) {
    auto again = encodeDiagnosticsSnapshot(snapshot);
    if (!again) return platform::fail(Fail{again.error().message});
    if (auto written = writeFile(folder / "snapshot.json", *again); !written) return platform::fail(written.error());
  }
  return folder;
}

}  // namespace ostrel
