/*
 * Builds the three nested layers of a .nemo checkpoint in memory, with no file written.
 * stateDictPickle describes tensors in pickle opcodes, torchArchive wraps records in an
 * uncompressed zip, and ustar wraps members in a tar, so the output of one layer can be the
 * payload of the next. The binary numbers of the zip and the wider pickle integers go through
 * `little`, while the tar writes octal text. Sizes and checksums come from the real bytes unless a
 * record or member overrides them, and the overrides are written as given without a check.
 */
#include "vantrel/asr/nemo/testing/crafted_nemo.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace vantrel::testing {
namespace {

// `bytes` little-endian bytes of `value`, zeros past its eighth.
void little(std::string& out, std::uint64_t value, int bytes) {
  // Some callers ask for 10 or 12 zero bytes at once, and shifting a 64-bit value by 64 or more is
  // undefined, hence the guard at the eighth byte.
  for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? char((value >> (8 * i)) & 0xff) : '\0');
}

// The bitwise CRC-32 that zip uses. `0u - (crc & 1u)` is all ones when the low bit is set and zero
// otherwise, so the polynomial is mixed in without a branch. Empty input gives 0.
std::uint32_t crc32Of(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// BINUNICODE: the opcode, a four-byte length in bytes, then the UTF-8 text, so "cpu" becomes X 03
// 00 00 00 c p u.
std::string text(const std::string& value) {
  std::string out = "X";
  little(out, value.size(), 4);
  return out + value;
}

// Picks the shortest of three opcodes: 255 is K ff, 256 is J 00 01 00 00, -1 is J ff ff ff ff, and
// anything past 32 bits is a LONG1 with eight bytes.
std::string integer(std::int64_t value) {
  std::string out;
  if (value >= 0 && value < 256) {
    out = "K";
    out.push_back(char(value));
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    out = "J";
    little(out, std::uint64_t(std::uint32_t(std::int32_t(value))), 4);
  } else {
    out = "\x8a\x08";
    little(out, std::uint64_t(value), 8);
  }
  return out;
}

std::string global(const std::string& module, const std::string& name) { return "c" + module + "\n" + name + "\n"; }

// The mark "(" and the closing "t" bracket the items, so an empty list is still valid and gives
// the empty tuple of a scalar's shape.
std::string tuple(const std::vector<std::int64_t>& values) {
  std::string out = "(";
  for (auto v : values) out += integer(v);
  return out + "t";
}

}  // namespace

std::string stateDictPickle(const std::vector<CraftedTensor>& tensors) {
  // Calls OrderedDict with an empty tuple, then leaves a mark open; the name and tensor pairs pile
  // up above it until the final "u" stores them in one go.
  std::string out = "\x80\x02" + global("collections", "OrderedDict") + ")R(";
  for (const auto& t : tensors) {
    // The element count declared for the storage is the product of the shape, 6 for {2, 3} and 1
    // for an empty shape; offset and stride do not enter into it.
    std::int64_t numel = 1;
    for (auto d : t.shape) numel *= d;
    out += text(t.name) + global("torch._utils", "_rebuild_tensor_v2") + "(";
    // The persistent id tuple, which "Q" hands to the unpickler's loader in exchange for the
    // storage.
    out += "(" + text("storage") + global("torch", t.storageType) + text(t.storage) + text("cpu") + integer(numel) + "tQ";
    // "\x89" is False for requires_grad, and the empty OrderedDict stands for the backward hooks.
    out += integer(t.offset) + tuple(t.shape) + tuple(t.stride) + "\x89" + global("collections", "OrderedDict") + ")R";
    out += "tR";
  }
  return out + "u.";
}

std::string torchArchive(std::vector<CraftedRecord> records, bool zip64) {
  records.push_back({"version", "3\n"});
  const std::uint64_t wide = 0xffffffff;
  std::string out;
  std::string directory;
  for (const auto& record : records) {
    const std::string name = "archive/" + record.name;
    // Flipping one bit of the correct CRC makes it wrong for whatever bytes the record holds.
    const std::uint32_t crc = crc32Of(record.bytes) ^ (record.damaged ? 1u : 0u);
    // The declared size goes into the local header as well as the directory, as both compressed
    // and uncompressed size. The payload is still written whole, so the offsets of later records
    // stay true.
    const std::uint64_t size = record.declaredSize.value_or(std::uint32_t(record.bytes.size()));
    const std::uint64_t local = out.size();
    little(out, 0x04034b50, 4);
    little(out, 0, 4);  // version, flags
    little(out, record.method, 2);
    little(out, 0, 4);  // time, date
    little(out, crc, 4);
    little(out, size, 4);
    little(out, size, 4);
    little(out, name.size(), 2);
    little(out, 0, 2);
    out += name + record.bytes;
    little(directory, 0x02014b50, 4);
    little(directory, 0, 6);  // versions, flags
    little(directory, record.method, 2);
    little(directory, 0, 4);
    little(directory, crc, 4);
    // All ones in a 32-bit field tells a reader to take the value from the zip64 extra field.
    little(directory, zip64 ? wide : size, 4);
    little(directory, zip64 ? wide : size, 4);
    little(directory, name.size(), 2);
    // 28 is the two-byte id, the two-byte length and three eight-byte values.
    little(directory, zip64 ? 28 : 0, 2);
    little(directory, 0, 10);  // comment, disk, attributes
    little(directory, zip64 ? wide : local, 4);
    directory += name;
    if (zip64) {
      little(directory, 0x0001, 2);
      little(directory, 24, 2);
      little(directory, size, 8);
      little(directory, size, 8);
      little(directory, local, 8);
    }
  }
  const std::uint64_t at = out.size();
  out += directory;
  if (zip64) {
    const std::uint64_t end64 = out.size();
    little(out, 0x06064b50, 4);
    // The size that follows this field: the record takes 56 bytes, less 12 for the signature and
    // the field itself.
    little(out, 44, 8);
    little(out, 0, 12);  // versions, disks
    little(out, records.size(), 8);
    little(out, records.size(), 8);
    little(out, directory.size(), 8);
    little(out, at, 8);
    little(out, 0x07064b50, 4);
    little(out, 0, 4);
    little(out, end64, 8);
    little(out, 1, 4);
  }
  little(out, 0x06054b50, 4);
  little(out, 0, 4);
  little(out, zip64 ? 0xffff : records.size(), 2);
  little(out, zip64 ? 0xffff : records.size(), 2);
  little(out, zip64 ? wide : directory.size(), 4);
  little(out, zip64 ? wide : at, 4);
  little(out, 0, 2);
  return out;
}

std::string ustar(const std::vector<CraftedMember>& members) {
  std::string out;
  for (const auto& member : members) {
    char header[512] = {};
    std::snprintf(header, 100, "%s", member.name.c_str());
    std::snprintf(header + 100, 8, "%07o", 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    // An override changes the header alone; the body and its padding follow the real length.
    const std::uint64_t size = member.declaredSize.value_or(member.bytes.size());
    // Twelve digits, without the terminator, hold up to 64 GiB.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%011llo", static_cast<unsigned long long>(size));
    // The cap at twelve keeps a longer number from running into the next field at offset 136.
    std::memcpy(header + 124, digits, std::min<std::size_t>(std::strlen(digits), 12));
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = member.type;
    // The literal is split so that "\0" is not read together with the digits after it as one octal
    // escape.
    std::memcpy(header + 257, "ustar\0" "00", 8);
    // The checksum is defined over a header whose own checksum field holds spaces, so they go in
    // before the sum.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    out.append(header, 512);
    out += member.bytes;
    // The outer remainder turns a full block of padding into none: 513 bytes get 511 zeros, 512
    // bytes get 0.
    out.append((512 - member.bytes.size() % 512) % 512, '\0');
  }
  return out + std::string(1024, '\0');
}

std::string craftedConfig() {
  return "preprocessor: {sample_rate: 16000, window_size: 0.025, window_stride: 0.01, n_fft: 512, features: 80}\n"
         "encoder: {feat_in: 80, d_model: 64, n_layers: 2, n_heads: 4, subsampling: dw_striding,\n"
         "          subsampling_factor: 8, subsampling_conv_channels: 64, conv_kernel_size: 9}\n"
         "decoder: {prednet: {pred_hidden: 64, pred_rnn_layers: 2}}\n"
         "joint: {jointnet: {joint_hidden: 64, activation: relu}}\n"
         "model_defaults: {tdt_durations: [0, 1, 2, 3, 4]}\n"
         "tokenizer: {spe_tokenizer_vocab: 'nemo:vocab.txt'}\n";
}

// The member name "./vocab.txt" has to match the tokenizer entry of craftedConfig; `weights` may
// be any bytes, not just a valid archive.
std::string craftedNemo(const std::string& weights, const std::string& config) {
  return ustar({{"./model_config.yaml", config}, {"./vocab.txt", "a\t0\nb\t0\n"}, {"./model_weights.ckpt", weights}});
}

}  // namespace vantrel::testing
