/*
 * Packs a folder tree into a zip archive, and defines the libzip functions that this and the
 * member extraction call. Packing adds the tree recursively to an archive under a temporary name,
 * closes it, which is when libzip writes the data, and then renames it into place. The C functions
 * at the end look up their real counterparts at run time through one shared library object. Those
 * on the path of a failed open have a fallback, so a missing library comes back as an ordinary
 * error.
 */
#include "platform/zip/folder_zipper.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/core/lazy_library.h"
#include "platform/crypto/random.h"

namespace platform::zip {

namespace {

std::string archiveError(zip_t* archive) { return zip_strerror(archive); }

// Gives the entry the mode its file or folder has on disk, where zip tools keep a Unix mode:
// a folder was otherwise stored with libzip's own 0777, open to everyone once unpacked.
bool keepMode(zip_t* archive, zip_int64_t index, const std::filesystem::path& path, mode_t type, std::string& error) {
  std::error_code failed;
  // Follows symbolic links, so a link contributes the mode of its target.
  const auto permissions = std::filesystem::status(path, failed).permissions();
  if (failed) {
    error = path.string() + ": " + failed.message();
    return false;
  }
  // The mask keeps the permission bits with setuid, setgid and sticky. A regular file with 0644
  // gives 0100644, which goes into the upper 16 bits of the attributes.
  const auto mode = std::uint32_t(type) | (std::uint32_t(permissions) & 07777u);
  if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16) < 0) {
    error = archiveError(archive);
    return false;
  }
  return true;
}

// Adds the folder's own entry, then its contents, calling itself for subfolders. The prefix must
// end in a slash, since names are appended to it directly: "report/" and "notes.txt" give
// "report/notes.txt". The first failure fills the error and ends the whole walk; the caller then
// discards the archive.
bool addTree(zip_t* archive, const std::filesystem::path& folder, const std::string& prefix, std::string& error) {
  const zip_int64_t index = zip_dir_add(archive, prefix.c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    error = archiveError(archive);
    return false;
  }
  if (!keepMode(archive, index, folder, S_IFDIR, error)) return false;
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code listing;
  for (std::filesystem::directory_iterator it(folder, listing), end; !listing && it != end; it.increment(listing)) {
    entries.push_back(*it);
  }
  // An error while listing also ends the loop above, so it is told apart from a normal end here.
  // Otherwise a partly read folder would be packed as if complete.
  if (listing) {
    error = folder.string() + ": " + listing.message();
    return false;
  }
  // Directory iteration has no defined order; sorting makes the entry order depend on the names
  // alone.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& entry : entries) {
    const std::string name = prefix + entry.path().filename().string();
    std::error_code kind;
    // Entries that are neither folders nor regular files, such as sockets and pipes, are skipped
    // without an error.
    if (entry.is_directory(kind)) {
      if (!addTree(archive, entry.path(), name + "/", error)) return false;
    } else if (entry.is_regular_file(kind)) {
      // Start 0 and length -1 take the whole file. Its contents are read when the archive is
      // closed, so the file must still be there then.
      zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, -1);
      const zip_int64_t added = source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (added < 0) {
        // A successful add hands the source to the archive; after a failed one it is still owned
        // here and must be freed.
        if (source != nullptr) zip_source_free(source);
        error = archiveError(archive);
        return false;
      }
      if (!keepMode(archive, added, entry.path(), S_IFREG, error)) return false;
    }
  }
  return true;
}

}  // namespace

// Each failure after the open removes the temporary file, and the destination changes only at the
// rename. The temporary name shares the destination's folder, which keeps the rename within one
// directory.
Result<void, ZipError> FolderZipper::zip(const std::filesystem::path& folder, const std::filesystem::path& destination) {
  const std::filesystem::path temporary =
      destination.parent_path() / ("." + destination.filename().string() + "." + crypto::randomUUIDString() + ".partial");
  int code = 0;
  // Refuses an existing file, so another file of the same name is never opened and altered.
  zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(ZipError{"Cannot create " + temporary.string() + ": " + text});
  }
  std::string error;
  if (!addTree(archive, folder, folder.filename().string() + "/", error)) {
    zip_discard(archive);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(ZipError{error});
  }
  if (zip_close(archive) < 0) {
    // The text belongs to the archive, so it is copied before the discard. A failed close does not
    // free the archive, which makes the discard necessary.
    error = archiveError(archive);
    zip_discard(archive);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(ZipError{"Cannot write " + temporary.string() + ": " + error});
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, destination, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(ZipError{"Cannot replace " + destination.string() + ": " + renamed.message()});
  }
  return {};
}

namespace {

// Made on the first call and shared by all the forwarding functions below.
const LazyLibrary& libzip() {
  static const LazyLibrary library("libzip.so.4", "libzip");
  return library;
}

}  // namespace

}  // namespace platform::zip

// The libzip functions above, each forwarding to the library loaded on its first call and
// defined here so that a program that zips links these and no libzip: the library and the
// compression and OpenSSL libraries it brings are loaded by the first archive, not before the
// launch can show anything. Without the library no archive opens, and the error says why.
#define OSTREL_ZIP_FIND(name) static auto* const real = platform::zip::libzip().find<decltype(name)>(#name)
// The result is called without a null check, so this form suits functions that need an archive,
// source or member, which exist only after zip_open found the library. The other form may give
// null and is used where a failed open leads. In both, the static pointer makes the lookup happen
// once per function.
#define OSTREL_ZIP(name) static auto* const real = platform::zip::libzip().resolve<decltype(name)>(#name)

extern "C" {

zip_t* zip_open(const char* path, int flags, int* error) {
  OSTREL_ZIP_FIND(zip_open);
  if (real) return real(path, flags, error);
  // The callers turn this code into text through the error functions below, which then report that
  // the library cannot be loaded.
  if (error) *error = ZIP_ER_INTERNAL;
  return nullptr;
}

// The error of an archive that could not be opened, which may be the library's own absence.
void zip_error_init_with_code(zip_error_t* error, int code) {
  OSTREL_ZIP_FIND(zip_error_init_with_code);
  if (real) return real(error, code);
  *error = zip_error_t{};
  error->zip_err = code;
}

const char* zip_error_strerror(zip_error_t* error) {
  OSTREL_ZIP_FIND(zip_error_strerror);
  return real ? real(error) : "libzip cannot be loaded";
}

void zip_error_fini(zip_error_t* error) {
  OSTREL_ZIP_FIND(zip_error_fini);
  // Without the library there is nothing to release, as the fallback initialisation allocates
  // nothing.
  if (real) real(error);
}

int zip_close(zip_t* archive) {
  OSTREL_ZIP(zip_close);
  return real(archive);
}

void zip_discard(zip_t* archive) {
  OSTREL_ZIP(zip_discard);
  real(archive);
}

zip_int64_t zip_dir_add(zip_t* archive, const char* name, zip_flags_t flags) {
  OSTREL_ZIP(zip_dir_add);
  return real(archive, name, flags);
}

zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source, zip_flags_t flags) {
  OSTREL_ZIP(zip_file_add);
  return real(archive, name, source, flags);
}

int zip_file_set_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t system,
                                     zip_uint32_t attributes) {
  OSTREL_ZIP(zip_file_set_external_attributes);
  return real(archive, index, flags, system, attributes);
}

zip_source_t* zip_source_file(zip_t* archive, const char* path, zip_uint64_t start, zip_int64_t length) {
  OSTREL_ZIP(zip_source_file);
  return real(archive, path, start, length);
}

void zip_source_free(zip_source_t* source) {
  // Returns before the lookup, so a null source does not need the library.
  if (source == nullptr) return;
  OSTREL_ZIP(zip_source_free);
  real(source);
}

zip_file_t* zip_fopen(zip_t* archive, const char* name, zip_flags_t flags) {
  OSTREL_ZIP(zip_fopen);
  return real(archive, name, flags);
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  OSTREL_ZIP(zip_fread);
  return real(file, buffer, length);
}

int zip_fclose(zip_file_t* file) {
  if (file == nullptr) return 0;
  OSTREL_ZIP(zip_fclose);
  return real(file);
}

const char* zip_strerror(zip_t* archive) {
  OSTREL_ZIP(zip_strerror);
  return real(archive);
}

}  // extern "C"
