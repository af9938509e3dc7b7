#include "vantrel/asr/nemo/nemo_checkpoint.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "vantrel/asr/nemo/state_dict.h"
#include "vantrel/asr/nemo/tar_index.h"

namespace vantrel {

platform::Result<NemoCheckpoint, NemoExportError> NemoCheckpoint::read(const std::filesystem::path& path) {
  using platform::fail;
  auto members = readTarIndex(path);
  if (!members) return fail(members.error());
  auto member = [&](const std::string& name) -> platform::Result<TarMember, NemoExportError> {
    const auto found = members->find(name);
    if (found == members->end()) {
      return fail(NemoExportError{NemoExportError::Kind::malformed, path.filename().string() + " has no " + name});
    }
    return found->second;
  };
  auto bytesOf = [&](const TarMember& m) {
    std::ifstream stream(path, std::ios::binary);
    std::string bytes(m.size, '\0');
    stream.seekg(std::streamoff(m.offset));
    stream.read(bytes.data(), std::streamsize(m.size));
    return bytes;
  };
  NemoCheckpoint checkpoint;
  auto configMember = member("model_config.yaml");
  if (!configMember) return fail(configMember.error());
  auto config = NemoTdtConfig::read(bytesOf(*configMember));
  if (!config) return fail(config.error());
  checkpoint.config = std::move(*config);
  auto weights = member("model_weights.ckpt");
  if (!weights) return fail(weights.error());
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  const std::uint64_t base = weights->offset;
  auto stateDict = readStateDict(weights->size, [file, base](std::uint64_t at, void* into, std::uint64_t n) {
    file->clear();
    file->seekg(std::streamoff(base + at));
    return bool(file->read(static_cast<char*>(into), std::streamsize(n)));
  });
  if (!stateDict) return fail(stateDict.error());
  checkpoint.weights = std::move(*stateDict);

  // The tokenizer's own vocabulary: one "<piece>\t<score>" line per id.
  const std::string& vocabulary = checkpoint.config.vocabularyMember;
  auto vocabularyMember = member(vocabulary);
  if (!vocabularyMember) return fail(vocabularyMember.error());
  std::istringstream lines(bytesOf(*vocabularyMember));
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    checkpoint.pieces.push_back(tab == std::string::npos ? line : line.substr(0, tab));
  }
  if (checkpoint.pieces.empty()) {
    return fail(NemoExportError{NemoExportError::Kind::malformed, vocabulary + " holds no pieces"});
  }
  return checkpoint;
}

}  // namespace vantrel
