/*
 * Takes a snapshot of the loaded objects ahead of time and later resolves raw addresses against it
 * while writing a record. prepareStackCapture has to come first: until it has run, the build line
 * is blank and every frame gets the index -1. The snapshot lives in plain globals without a lock,
 * so a refresh must not overlap a writer. An object's place in the table is the index that ties
 * frame lines to object lines.
 */
#include "platform/diag/stack_capture.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/diag/diagnostic_record.h"

namespace platform::diag::detail {

namespace {

constexpr int kMaxObjects = 512;
constexpr int kPathLength = 256;
constexpr int kBuildIDLength = 41;  // 20 bytes in hex and the terminator

struct LoadedObject {
  std::uintptr_t base = 0;
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  char path[kPathLength] = {};
  char buildID[kBuildIDLength] = {};
};

LoadedObject gObjects[kMaxObjects];
int gObjectCount = 0;
char gBuild[64] = {};
char gExecutable[kPathLength] = {};

// Cuts the text to fit and terminates it; size must be at least 1.
void copyTruncated(char* out, std::size_t size, const char* text) {
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void readBuildID(const dl_phdr_info* info, LoadedObject& object) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
    const unsigned char* end = p + header.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const unsigned char* name = p + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to a multiple of four, so a name of 5 bytes moves the
      // descriptor 8 bytes on.
      const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
      if (desc + note->n_descsz > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // Capped at 20 bytes, whose 40 digits and terminator exactly fill buildID.
        std::size_t length = note->n_descsz < 20 ? note->n_descsz : 20;
        for (std::size_t b = 0; b < length; ++b) {
          object.buildID[2 * b] = kDigits[desc[b] >> 4];
          object.buildID[2 * b + 1] = kDigits[desc[b] & 0xF];
        }
        object.buildID[2 * length] = '\0';
        return;
      }
      p = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
}

int recordObject(dl_phdr_info* info, size_t, void*) {
  if (gObjectCount >= kMaxObjects) return 1;
  LoadedObject& object = gObjects[gObjectCount];
  // Clears what an earlier pass left in the slot; an object without a build id would otherwise
  // keep the old one.
  object = LoadedObject{};
  object.base = info->dlpi_addr;
  bool any = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uintptr_t low = info->dlpi_addr + header.p_vaddr;
    const std::uintptr_t high = low + header.p_memsz;
    if (!any || low < object.low) object.low = low;
    if (!any || high > object.high) object.high = high;
    any = true;
  }
  if (!any) return 0;
  const char* name = info->dlpi_name;
  // The main program is reported with an empty name, so gExecutable has to be filled before the
  // iteration starts.
  copyTruncated(object.path, sizeof object.path, (name && *name) ? name : gExecutable);
  readBuildID(info, object);
  ++gObjectCount;
  return 0;
}

int objectFor(std::uintptr_t address) {
  for (int i = 0; i < gObjectCount; ++i) {
    // The range runs from the lowest to the highest loaded segment, so an address in a gap between
    // segments still counts as inside.
    if (address >= gObjects[i].low && address < gObjects[i].high) return i;
  }
  return -1;
}

}  // namespace

void prepareStackCapture(const std::string& buildVersion) {
  void* warmUp[4];
  backtrace(warmUp, 4);
  copyTruncated(gBuild, sizeof gBuild, buildVersion.c_str());
  // readlink adds no terminator, so one byte is held back for it; on failure the path becomes
  // empty.
  const ssize_t n = readlink("/proc/self/exe", gExecutable, sizeof gExecutable - 1);
  gExecutable[n > 0 ? n : 0] = '\0';
  gObjectCount = 0;
  dl_iterate_phdr(recordObject, nullptr);
}

void writeRecordHeader(int fd, const char* kind) {
  writeText(fd, "ostrel-diagnostic 1\nkind ");
  writeText(fd, kind);
  writeText(fd, "\npid ");
  writeDecimal(fd, getpid());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  writeText(fd, "\ntime ");
  writeDecimal(fd, std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  writeText(fd, "\nbuild ");
  writeText(fd, gBuild);
  writeText(fd, "\n");
}

void writeFrames(int fd, void* const* frames, int count) {
  bool used[kMaxObjects] = {};
  for (int i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    const int index = objectFor(address);
    writeText(fd, "frame ");
    writeDecimal(fd, index);
    writeText(fd, " ");
    // The offset doesn't depend on where the object was loaded: base 5000 and address 5a10 give
    // a10. With no object known, the full address stands in both fields.
    writeHex(fd, index >= 0 ? address - gObjects[index].base : address);
    writeText(fd, " ");
    writeHex(fd, address);
    writeText(fd, "\n");
    if (index >= 0) used[index] = true;
  }
  for (int i = 0; i < gObjectCount; ++i) {
    if (!used[i]) continue;
    writeText(fd, "object ");
    writeDecimal(fd, i);
    writeText(fd, " ");
    // The parser turns "-" back into an empty build id.
    writeText(fd, gObjects[i].buildID[0] ? gObjects[i].buildID : "-");
    writeText(fd, " ");
    writeText(fd, gObjects[i].path);
    writeText(fd, "\n");
  }
}

}  // namespace platform::diag::detail
