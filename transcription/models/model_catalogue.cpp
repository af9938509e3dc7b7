/*
 * Turns the JSON catalogue of model sets into typed objects and answers lookups by set id and by
 * job. Parsing reads the sets first, checking each on its own and against those before it, and
 * then the jobs and offers, which may name only ids gathered by then. The first broken rule
 * refuses the whole document, so a caller never holds half a catalogue. The built-in catalogue
 * takes the same path, once, at its first use.
 */
#include "transcription/models/model_catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace ostrel {

extern const std::string_view kBuiltInModelCatalogue;

namespace {

using Json = nlohmann::json;
using platform::speech::staysInside;

// Upper-case digits are refused, so a digest or revision has one spelling and can be compared as
// text or used as a file name.
bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing key and a value of another type both give an empty string, so callers test for empty
// where the field is required.
std::string text(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Items that are not strings are left out without an error.
std::vector<std::string> texts(const Json& object, const char* key) {
  std::vector<std::string> out;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return out;
  for (const auto& item : *found) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Reads one set and refuses it at the first broken rule. The id is read first because the later
// messages begin with it.
platform::Result<ModelSet, std::string> setOf(const Json& entry) {
  if (!entry.is_object()) return platform::fail(std::string("a set is not an object"));
  ModelSet set;
  set.id = text(entry, "id");
  if (set.id.empty()) return platform::fail(std::string("a set has no id"));
  auto refuse = [&](const std::string& why) { return platform::fail(set.id + ": " + why); };
  set.family = text(entry, "family");
  set.displayName = text(entry, "displayName");
  set.maker = text(entry, "maker");
  set.licence = text(entry, "licence");
  set.attribution = text(entry, "attribution");
  set.languages = texts(entry, "languages");
  // Any other value, or none, means the hub, and the set then needs a usable repository below.
  set.source = text(entry, "source") == "pypi" ? ModelSet::Source::pypi : ModelSet::Source::hub;
  set.repository = text(entry, "repository");
  set.package = text(entry, "package");
  set.version = text(entry, "version");
  set.folder = text(entry, "folder");
  // The default is put in before the folder is checked, so an id that serves as the folder's name
  // has to meet the same rule.
  if (set.folder.empty()) set.folder = set.id;
  set.gated = entry.value("gated", false);
  if (set.family.empty()) return refuse("no family");
  // The folder is a single name directly under BASE/models: a slash is refused even where the path
  // would stay inside.
  if (set.folder.find('/') != std::string::npos || !staysInside(set.folder)) return refuse("its folder leaves BASE/models");
  if (set.source == ModelSet::Source::hub && !staysInside(set.repository)) return refuse("no usable repository");
  // A missing revision is allowed and stays unset, which makes a hub set unpinned; one that is
  // given must be a full commit id, not a branch or a short form.
  if (const std::string revision = text(entry, "revision"); !revision.empty()) {
    if (!isLowerHex(revision, 40)) return refuse("the revision is not 40 lower-case hexadecimal digits");
    set.revision = revision;
  }
  const auto files = entry.find("files");
  if (files == entry.end() || !files->is_array() || files->empty()) return refuse("no files");
  for (const auto& item : *files) {
    if (!item.is_object()) return refuse("a file is not an object");
    platform::speech::ModelFile file{text(item, "path"), 0, text(item, "sha256"), text(item, "url")};
    if (!staysInside(file.path)) return refuse("a file's path leaves its folder: " + file.path);
    // Only an integer counts as a size. Without one, an unpinned file keeps size 0, while a pinned
    // one is refused, since its size is relied on for finding it in the cache and for the space
    // needed.
    if (const auto size = item.find("size"); size != item.end() && size->is_number_integer()) {
      if (size->get<std::int64_t>() < 0) return refuse("a negative size: " + file.path);
      file.size = size->get<std::int64_t>();
    } else if (file.isPinned()) {
      return refuse("a SHA-256 without its size: " + file.path);
    }
    if (file.isPinned() && !isLowerHex(file.sha256, 64)) return refuse("a malformed SHA-256: " + file.path);
    if (!file.url.empty() && !file.url.starts_with("https://")) return refuse("a release not fetched over https: " + file.path);
    set.files.push_back(std::move(file));
  }
  if (const auto extract = entry.find("extract"); extract != entry.end() && extract->is_array()) {
    for (const auto& item : *extract) {
      // A missing size becomes -1 and is refused below, so it is not mistaken for an empty member,
      // whose size of 0 is allowed.
      ModelSetMember member{text(item, "member"), text(item, "path"), item.value("size", std::int64_t(-1)),
                            text(item, "sha256")};
      if (!staysInside(member.path) || member.member.empty()) return refuse("a member's path leaves its folder");
      if (member.size < 0 || !isLowerHex(member.sha256, 64)) return refuse("a member without its size and SHA-256");
      set.extract.push_back(std::move(member));
    }
  }
  return set;
}

}  // namespace

// A hub set needs its revision as well, because its files are addressed by it. A file from
// elsewhere needs its own address instead.
bool ModelSet::isPinned() const {
  if (source == Source::hub && !revision) return false;
  return std::all_of(files.begin(), files.end(), [this](const platform::speech::ModelFile& file) {
    return file.isPinned() && (source == Source::hub || !file.url.empty());
  });
}

// A file without a known size adds 0, so for an unpinned set the sum may be too low.
std::int64_t ModelSet::downloadBytes() const {
  std::int64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

platform::Result<ModelCatalogue, std::string> ModelCatalogue::parse(std::string_view json) {
  // Exceptions are turned off for the parser, so bad syntax comes back as a discarded value and is
  // reported like the other errors.
  Json document = Json::parse(json, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return platform::fail(std::string("not a JSON object"));
  ModelCatalogue catalogue;
  catalogue.hub_ = text(document, "hub");
  const auto sets = document.find("sets");
  if (sets == document.end() || !sets->is_array()) return platform::fail(std::string("no sets"));
  // Folders are kept apart from ids because two sets with different ids could still name one
  // folder and overwrite each other's files.
  std::set<std::string> ids, folders;
  for (const auto& entry : *sets) {
    auto set = setOf(entry);
    if (!set) return platform::fail(set.error());
    if (!ids.insert(set->id).second) return platform::fail(set->id + ": listed twice");
    if (!folders.insert(set->folder).second) return platform::fail(set->id + ": its folder is another set's");
    catalogue.sets_.push_back(std::move(set).value());
  }
  const auto jobs = document.find("jobs");
  if (jobs == document.end() || !jobs->is_object()) return platform::fail(std::string("no jobs"));
  // The steps keep their order in the list, which is the order they are tried in.
  for (const auto& [job, steps] : jobs->items()) {
    std::vector<ModelChainEntry> chain;
    if (!steps.is_array()) return platform::fail(job + ": not a list");
    for (const auto& step : steps) {
      if (!step.is_object()) return platform::fail(job + ": a step is not an object");
      ModelChainEntry entry{text(step, "set"), step.value("minCores", 1), step.value("minMemoryMB", std::int64_t(0)),
                            texts(step, "with")};
      // Companions are checked together with the step's own set, so a chain that parses has no id
      // that the set lookup would fail to find.
      for (const auto& id : [&] { auto all = entry.with; all.push_back(entry.set); return all; }()) {
        if (!ids.count(id)) return platform::fail(job + ": no set " + id);
      }
      chain.push_back(std::move(entry));
    }
    catalogue.jobs_.emplace_back(job, std::move(chain));
  }
  // Offers are optional, unlike sets and jobs: without them every job's list of offers is empty.
  if (const auto offers = document.find("offers"); offers != document.end() && offers->is_object()) {
    for (const auto& [job, listed] : offers->items()) {
      if (!listed.is_array()) return platform::fail(job + ": its offers are not a list");
      std::vector<std::string> offered = texts(*offers, job.c_str());
      for (const auto& id : offered) {
        if (!ids.count(id)) return platform::fail(job + ": offers no set " + id);
      }
      catalogue.offers_.emplace_back(job, std::move(offered));
    }
  }
  return catalogue;
}

const ModelCatalogue& ModelCatalogue::builtIn() {
  // Built at the first call and kept for the life of the program, so pointers and references taken
  // from it stay good.
  static const ModelCatalogue catalogue = [] {
    auto parsed = parse(kBuiltInModelCatalogue);
    if (!parsed) {
      // The build's own data: a broken catalogue is a broken build.
      std::fprintf(stderr, "model_sets.json is refused: %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return catalogue;
}

// Gives null for an unknown id. The pointer leads into this catalogue's own list and must not
// outlive it.
const ModelSet* ModelCatalogue::set(std::string_view id) const {
  const auto found = std::find_if(sets_.begin(), sets_.end(), [id](const ModelSet& set) { return set.id == id; });
  return found == sets_.end() ? nullptr : &*found;
}

// An unknown job gets a shared empty list, so the reference returned is good either way.
const std::vector<std::string>& ModelCatalogue::offers(std::string_view job) const {
  static const std::vector<std::string> none;
  const auto found = std::find_if(offers_.begin(), offers_.end(), [job](const auto& entry) { return entry.first == job; });
  return found == offers_.end() ? none : found->second;
}

const std::vector<ModelChainEntry>& ModelCatalogue::chain(std::string_view job) const {
  static const std::vector<ModelChainEntry> none;
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [job](const auto& entry) { return entry.first == job; });
  return found == jobs_.end() ? none : found->second;
}

}  // namespace ostrel
