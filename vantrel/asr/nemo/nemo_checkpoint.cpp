/*
 * Opens a .nemo archive through its member index and turns it into a parsed config, a state dict
 * that reads on demand and a list of tokenizer pieces. The config is read first because it names
 * the vocabulary member. One file stream serves both the text members and the weights, and the
 * first failure ends the reading with its error.
 */
#include "vantrel/asr/nemo/nemo_checkpoint.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "vantrel/asr/nemo/tar_index.h"

namespace vantrel {

platform::Result<NemoCheckpoint, NemoExportError> NemoCheckpoint::read(const std::filesystem::path& path) {
  using platform::fail;
  using Kind = NemoExportError::Kind;
  auto members = readTarIndex(path);
  if (!members) return fail(members.error());
  auto member = [&](const std::string& name) -> platform::Result<TarMember, NemoExportError> {
    const auto found = members->find(name);
    if (found == members->end()) return fail(NemoExportError{Kind::malformed, "the checkpoint has no " + name});
    return found->second;
  };
  // Ownership is shared because the weights' reader below still needs the stream after this
  // function returns.
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*file) return fail(NemoExportError{Kind::unreadable, "cannot open " + path.string()});
  auto textOf = [&](const std::string& name) -> platform::Result<std::string, NemoExportError> {
    auto found = member(name);
    if (!found) return fail(found.error());
    // The size is the archive's own claim, so it is tested before a string of that length is
    // allocated.
    if (found->size > kLargestTextMember) {
      return fail(NemoExportError{Kind::exceedsLimits, name + " holds " + std::to_string(found->size) +
                                                           " bytes, more than a checkpoint's " + name + " ever does"});
    }
    std::string bytes(found->size, '\0');
    // A failed read leaves the stream's fail bit set, which would make the next seek fail too.
    file->clear();
    if (!file->seekg(std::streamoff(found->offset)) || !file->read(bytes.data(), std::streamsize(found->size))) {
      return fail(NemoExportError{Kind::unreadable, "cannot read " + name + " of " + path.string()});
    }
    return bytes;
  };

  auto configText = textOf("model_config.yaml");
  if (!configText) return fail(configText.error());
  auto config = NemoTdtConfig::read(*configText);
  if (!config) return fail(config.error());
  auto weightsMember = member("model_weights.ckpt");
  if (!weightsMember) return fail(weightsMember.error());
  const std::uint64_t base = weightsMember->offset;
  // `at` counts from the member's start: with a base of 1536, offset 100 is byte 1636 of the
  // archive.
  auto weights = StateDict::open(weightsMember->size, [file, base](std::uint64_t at, void* into, std::uint64_t n) {
    file->clear();
    return bool(file->seekg(std::streamoff(base + at))) && bool(file->read(static_cast<char*>(into), std::streamsize(n)));
  });
  if (!weights) return fail(weights.error());

  // The tokenizer's own vocabulary: one "<piece>\t<score>" line per id.
  auto vocabulary = textOf(config->vocabularyMember);
  if (!vocabulary) return fail(vocabulary.error());
  std::vector<std::string> pieces;
  std::istringstream lines(*vocabulary);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    // A piece's id is its line position, so a blank line still takes an id, as an empty piece.
    pieces.push_back(tab == std::string::npos ? line : line.substr(0, tab));
  }
  if (pieces.empty()) return fail(NemoExportError{Kind::malformed, config->vocabularyMember + " holds no pieces"});
  return NemoCheckpoint{std::move(*config), std::move(*weights), std::move(pieces)};
}

}  // namespace vantrel
