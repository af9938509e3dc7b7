/*
 * Reads a language pack's binary files into memory and checks them on the way. load collects the
 * embeddings, the tokenizer and the optional voice row into one bundle, while loadVoice turns a
 * voice name into a cache snapshot with one entry per layer. Sizes, shapes and element types are
 * compared with what is expected before values are handed on. The first failure ends the call and
 * is returned as a PocketTtsFailure, so a caller gets a complete result or none.
 */
#include "vantrel/tts/pockettts/pocket_tts_constants_loader.h"

#include <cstring>
#include <limits>
#include <map>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/safetensors_file.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"

namespace vantrel::PocketTtsConstantsLoader {
namespace {

namespace fs = std::filesystem;
using platform::fail;

// Upper bound for the overflow test in parseLayerIndex.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Built on first use and then shared; C++ makes the initialisation of a local static thread-safe.
const AppLogger& logger() {
  static const AppLogger instance("PocketTtsConstantsLoader");
  return instance;
}

// The error_code overload reports trouble without throwing, so a path that cannot be queried
// counts as absent.
bool fileExists(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error);
}

PocketTtsResult<std::string> readWhole(const fs::path& file) {
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return fail(PocketTtsFailure(bytes.error()));
  return std::move(bytes).value();
}

// Does no bounds check: the caller must make sure that `count` floats fit into `bytes` from
// `offset` on. The bytes are copied and not cast in place, because a string's buffer need not be
// aligned for float.
std::vector<float> floatsAt(std::string_view bytes, std::int64_t offset, std::int64_t count) {
  std::vector<float> values(static_cast<std::size_t>(count));
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (count > 0) std::memcpy(values.data(), bytes.data() + offset, static_cast<std::size_t>(count) * sizeof(float));
  return values;
}

// Optional sign and decimal digits, the whole text.
std::optional<std::int64_t> parseLayerIndex(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches a lone "+" or "-" as well as empty text.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With value
    // 922337203685477580 a next digit of 7 still passes and gives the maximum, while 8 lowers the
    // bound to 922337203685477579 and is refused.
    if (value > (kInt64Max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Leading zeros and a plus sign vanish here, so "3", "+3" and "03" all give 3.
  return negative ? -value : value;
}

// Formats numbers for error messages: {0, 1, 3} becomes "[0, 1, 3]" and an empty list "[]".
template <typename Numbers>
std::string listText(const Numbers& numbers) {
  std::string text = "[";
  bool first = true;
  for (auto number : numbers) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(number);
  }
  return text + "]";
}

}  // namespace

PocketTtsResult<std::vector<float>> loadFloatArray(const fs::path& file, std::int64_t expectedCount,
                                                   const std::string& name) {
  if (!fileExists(file)) return fail(LoadError::fileNotFound(name));
  auto bytes = readWhole(file);
  if (!bytes) return fail(bytes.error());
  // Integer division drops the trailing bytes: 131 bytes count as 32 values.
  const auto count = static_cast<std::int64_t>(bytes->size() / 4);
  if (count != expectedCount) return fail(LoadError::invalidSize(name, expectedCount, count));
  return floatsAt(*bytes, 0, count);
}

PocketTtsResult<std::vector<float>> loadFloatTable(const fs::path& file, std::int64_t rowWidth,
                                                   const std::string& name) {
  if (!fileExists(file)) return fail(LoadError::fileNotFound(name));
  auto bytes = readWhole(file);
  if (!bytes) return fail(bytes.error());
  // Without this test an empty file would give a count of 0, which is a multiple of every row
  // width and would pass below as a table with no rows.
  if (bytes->size() < 4) return fail(LoadError::invalidSize(name, rowWidth, 0));
  const auto count = static_cast<std::int64_t>(bytes->size() / 4);
  // `rowWidth` is a divisor and must not be zero. At a width of 1024, 4096 values make 4 rows, and
  // 4100 are refused.
  if (count % rowWidth != 0) return fail(LoadError::invalidSize(name, rowWidth, count));
  return floatsAt(*bytes, 0, count);
}

PocketTtsResult<std::optional<std::vector<float>>> loadBosBeforeVoice(const fs::path& constantsFolder) {
  const auto file = constantsFolder / "bos_before_voice.bin";
  if (!fileExists(file)) {
    logger().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
    // Success holding an empty optional, which callers can tell from a failure. A file that exists
    // but has the wrong size still fails below.
    return std::optional<std::vector<float>>();
  }
  auto values = loadFloatArray(file, PocketTtsConstants::embeddingDim, "bos_before_voice");
  if (!values) return fail(values.error());
  return std::optional<std::vector<float>>(std::move(values).value());
}

// Sorts the tensors by layer into two maps, proves that the layers run 0 to n-1 with one cache and
// one offset each, then copies them out in that order. The maps hold pointers into `opened`, so
// they are valid only while it lives.
PocketTtsResult<PocketTtsVoiceCacheSnapshot> loadVoiceCacheSnapshot(const fs::path& file, const std::string& name) {
  auto opened = SafetensorsFile::open(file);
  if (!opened) return fail(opened.error());
  const auto& tensors = opened->tensors();

  static constexpr std::string_view prefix = "transformer.layers.";
  std::map<std::int64_t, const SafetensorsFile::Tensor*> caches;
  std::map<std::int64_t, const SafetensorsFile::Tensor*> offsets;
  for (const auto& [key, tensor] : tensors) {
    // rfind with position 0 can match only at the start, which makes this a prefix test. Tensors
    // under other names are skipped, not rejected.
    if (key.rfind(prefix, 0) != 0) continue;
    const auto rest = std::string_view(key).substr(prefix.size());
    // For "transformer.layers.3.self_attn/cache" the rest is "3.self_attn/cache", so the index is
    // 3 and the role, which keeps its dot, is ".self_attn/cache".
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    const auto index = parseLayerIndex(rest.substr(0, dot));
    if (!index) continue;
    const auto role = rest.substr(dot);
    if (role == ".self_attn/cache") {
      caches[*index] = &tensor;
    } else if (role == ".self_attn/offset") {
      offsets[*index] = &tensor;
    }
  }
  // Must come before caches.at(0) below, which would throw on an empty map.
  if (caches.empty()) {
    return fail(LoadError::invalidSize(name + ".safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0));
  }
  std::vector<std::int64_t> cacheIndices;
  std::vector<std::int64_t> offsetIndices;
  for (const auto& entry : caches) cacheIndices.push_back(entry.first);
  for (const auto& entry : offsets) offsetIndices.push_back(entry.first);
  // A map iterates in ascending key order, so the two lists can be compared directly. Equality
  // here is what lets offsets.at(i) succeed for each cache layer later.
  if (cacheIndices != offsetIndices) {
    return fail(LoadError::malformed(name + ".safetensors: cache/offset layer indices differ (caches: " +
                                     listText(cacheIndices) + ", offsets: " + listText(offsetIndices) + ")"));
  }
  // The indices are sorted and unique, so entry j being equal to j proves there is no gap. Layers
  // {0, 1, 3} fail at j = 2, reported as expected 2, found 3; a negative index fails at j = 0.
  for (std::size_t j = 0; j < cacheIndices.size(); ++j) {
    if (cacheIndices[j] != static_cast<std::int64_t>(j)) {
      return fail(LoadError::invalidSize(
          name + ".safetensors: layer indices not contiguous (gap at " + std::to_string(j) + ")",
          static_cast<std::int64_t>(j), cacheIndices[j]));
    }
  }
  // Layer 0 sets the pattern [2, 1, length, 16, 64]. The number of axes is tested first so that
  // the indexing stays in range; only axis 2 is free, and it becomes cacheSeqLen.
  const auto& firstShape = caches.at(0)->shape;
  if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 ||
      firstShape[3] != PocketTtsConstants::attentionHeads || firstShape[4] != PocketTtsConstants::headDim) {
    return fail(LoadError::malformed(name + ".safetensors: unexpected cache shape " + listText(firstShape)));
  }

  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = firstShape[2];
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(caches.size()); ++i) {
    const auto& cache = *caches.at(i);
    const auto layer = std::to_string(i);
    // Comparing whole shapes also fixes axis 2, so the single cacheSeqLen holds for every layer.
    if (cache.shape != firstShape) {
      return fail(LoadError::malformed(name + ".safetensors: cache shape mismatch at layer " + layer + " (" +
                                       listText(cache.shape) + " vs " + listText(firstShape) + ")"));
    }
    if (cache.dataType != SafetensorsFile::DataType::f32) {
      return fail(LoadError::malformed(name + ".safetensors: layer " + layer + " cache dtype " +
                                       SafetensorsFile::typeName(cache.dataType) + " (want F32)"));
    }
    PocketTtsVoiceCacheSnapshot::LayerCache entry;
    entry.cache = SafetensorsFile::floats(cache);
    const auto& offset = *offsets.at(i);
    if (offset.dataType != SafetensorsFile::DataType::i64 || offset.shape != std::vector<std::int64_t>{1}) {
      return fail(LoadError::malformed(name + ".safetensors: layer " + layer + " offset shape/dtype unexpected (" +
                                       listText(offset.shape) + ", " + SafetensorsFile::typeName(offset.dataType) + ")"));
    }
    // The reader has checked that its bytes are the one element's eight.
    std::memcpy(&entry.offset, offset.bytes.data(), sizeof entry.offset);
    // Layers are appended in index order, so the position in `layers` is the layer number.
    snapshot.layers.push_back(std::move(entry));
  }
  return snapshot;
}

// Works on grapheme clusters, so a letter with its combining marks is kept or dropped as a unit.
// "al-ba" and "alba" both give "alba", and a name of punctuation alone gives an empty string,
// which loadVoice refuses.
std::string sanitizedVoiceName(std::string_view name) {
  std::string kept;
  for (auto character : platform::text::Graphemes::split(name)) {
    if (character == "_" || platform::text::CharacterProperties::isLetter(character) ||
        platform::text::CharacterProperties::isNumber(character)) {
      kept.append(character);
    }
  }
  return kept;
}

PocketTtsResult<PocketTtsConstantsBundle> load(const fs::path& packDirectory) {
  const auto constants = packDirectory / "constants_bin";
  auto bos = loadFloatArray(constants / "bos_emb.bin", 32, "bos_emb");
  if (!bos) return fail(bos.error());
  auto table = loadFloatTable(constants / "text_embed_table.bin", PocketTtsConstants::embeddingDim, "text_embed_table");
  if (!table) return fail(table.error());
  const auto tokenizerFile = constants / "tokenizer.model";
  if (!fileExists(tokenizerFile)) return fail(LoadError::fileNotFound("tokenizer.model"));
  auto model = readWhole(tokenizerFile);
  if (!model) return fail(model.error());
  auto tokenizer = SentencePieceTokenizer::make(std::string_view(*model));
  // The tokenizer has its own error type, so only its description is carried over into the
  // LoadError.
  if (!tokenizer) return fail(LoadError::tokenizerLoadFailed(std::string(description(tokenizer.error()))));
  // An absent row is fine and leaves the field empty; one that is present but unreadable or of the
  // wrong size fails the whole load.
  auto bosBeforeVoice = loadBosBeforeVoice(constants);
  if (!bosBeforeVoice) return fail(bosBeforeVoice.error());
  // A path ending in a separator has no filename: for "packs/en/" the parent is "packs/en", whose
  // filename "en" is logged.
  const auto packName = packDirectory.has_filename() ? packDirectory.filename() : packDirectory.parent_path().filename();
  logger().info("Loaded PocketTTS constants from " + packName.string());
  // Aggregate initialisation: the values must stay in the order of the bundle's fields.
  return PocketTtsConstantsBundle{std::move(bos).value(), std::move(table).value(), std::move(tokenizer).value(),
                                  std::move(bosBeforeVoice).value()};
}

PocketTtsResult<PocketTtsVoiceData> loadVoice(std::string_view name, const fs::path& packDirectory) {
  const auto sanitized = sanitizedVoiceName(name);
  // Checked before the path is built, since an empty name would otherwise point at a file called
  // just ".safetensors".
  if (sanitized.empty()) return fail(LoadError::fileNotFound("invalid voice name: " + std::string(name)));
  const auto file = packDirectory / "constants_bin" / (sanitized + ".safetensors");
  if (!fileExists(file)) return fail(LoadError::fileNotFound(sanitized + ".safetensors"));
  auto snapshot = loadVoiceCacheSnapshot(file, sanitized);
  if (!snapshot) return fail(snapshot.error());
  // Logged before the snapshot is moved from below, because the message reads its layers.
  logger().info("Loaded PocketTTS voice '" + sanitized + "' from safetensors (" +
                std::to_string(snapshot->layers.size()) + " layers, seq=" + std::to_string(snapshot->cacheSeqLen) +
                ")");
  PocketTtsVoiceData voice;
  voice.cacheSnapshot = std::move(snapshot).value();
  return voice;
}

}  // namespace vantrel::PocketTtsConstantsLoader
