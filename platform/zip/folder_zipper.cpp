#include "platform/zip/folder_zipper.h"

#include <zip.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/crypto/random.h"

namespace platform::zip {

namespace {

std::string archiveError(zip_t* archive) { return zip_strerror(archive); }

bool addTree(zip_t* archive, const std::filesystem::path& folder, const std::string& prefix, std::string& error) {
  if (zip_dir_add(archive, prefix.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
    error = archiveError(archive);
    return false;
  }
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code listing;
  for (std::filesystem::directory_iterator it(folder, listing), end; !listing && it != end; it.increment(listing)) {
    entries.push_back(*it);
  }
  if (listing) {
    error = folder.string() + ": " + listing.message();
    return false;
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& entry : entries) {
    const std::string name = prefix + entry.path().filename().string();
    std::error_code kind;
    if (entry.is_directory(kind)) {
      if (!addTree(archive, entry.path(), name + "/", error)) return false;
    } else if (entry.is_regular_file(kind)) {
      zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, -1);
      if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        if (source != nullptr) zip_source_free(source);
        error = archiveError(archive);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

Result<void, ZipError> FolderZipper::zip(const std::filesystem::path& folder, const std::filesystem::path& destination) {
  const std::filesystem::path temporary =
      destination.parent_path() / ("." + destination.filename().string() + "." + crypto::randomUUIDString() + ".partial");
  int code = 0;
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

}  // namespace platform::zip
