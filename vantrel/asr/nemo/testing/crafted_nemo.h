#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Small .nemo checkpoints made byte by byte, for the tests of what the export refuses: each
// layer (the tar, the torch zip, the state dict's pickle) can declare what it does not hold.
namespace vantrel::testing {

// One tensor of a crafted state dict, over the storage record "data/<storage>".
struct CraftedTensor {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> stride;
  std::int64_t offset = 0;
  std::string storage = "0";
  std::string storageType = "FloatStorage";
};

// The pickle torch.save writes for a state dict of `tensors` (protocol 2).
std::string stateDictPickle(const std::vector<CraftedTensor>& tensors);

// One record of a torch zip, stored under the archive's top folder.
struct CraftedRecord {
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;                    // 8 claims deflate
  std::optional<std::uint32_t> declaredSize;   // in place of the bytes' length, in the directory
  bool damaged = false;                        // a CRC that differs
};
// The records, then "version" as torch writes it; `zip64` gives every size and offset in the
// directory's zip64 fields, as a writer does past 4 GiB.
std::string torchArchive(std::vector<CraftedRecord> records, bool zip64 = false);

// One member of a ustar archive; `declaredSize` replaces the length written in its header.
struct CraftedMember {
  std::string name;
  std::string bytes;
  char type = '0';
  std::optional<std::uint64_t> declaredSize;
};
std::string ustar(const std::vector<CraftedMember>& members);

// A config the export takes, of the geometry of the NeMo-made fixture, naming "vocab.txt".
std::string craftedConfig();
// A checkpoint of `config`, a vocabulary of two pieces and `weights` as model_weights.ckpt.
std::string craftedNemo(const std::string& weights, const std::string& config = craftedConfig());

}  // namespace vantrel::testing
