/*
 * Copies one member of a zip archive to a plain file in chunks, checking the size limit as it
 * goes. Opening the archive and then the member comes before the destination is touched, so a
 * failure in either leaves that path as it was. From then on, failures go through one helper that
 * removes the destination.
 */
#include "platform/zip/archive_member.h"

#include <zip.h>

#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace platform::zip {

Result<void, ZipError> ArchiveMember::extract(const std::filesystem::path& archivePath, const std::string& member,
                                              const std::filesystem::path& destination, std::int64_t maximumBytes) {
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &code), &zip_discard);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(ZipError{"Cannot open " + archivePath.string() + ": " + text});
  }
  // Declared after the archive so that it is destroyed first: the member is closed before its
  // archive is discarded.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive.get(), member.c_str(), 0), &zip_fclose);
  if (!file) return fail(ZipError{archivePath.filename().string() + " has no readable " + member});
  auto failed = [&](std::string why) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return fail(ZipError{std::move(why)});
  };
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) return failed("Cannot write " + destination.string());
  std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    const zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
    if (read < 0) return failed("Cannot read " + member + " of " + archivePath.filename().string());
    if (read == 0) break;
    total += read;
    // Checked before the write, so the file never exceeds the limit: with a limit of 10, a 10-byte
    // member passes and an 11-byte one is refused.
    if (total > maximumBytes) return failed(member + " is longer than " + std::to_string(maximumBytes) + " bytes");
    out.write(buffer.data(), std::streamsize(read));
    if (!out) return failed("Cannot write " + destination.string());
  }
  // Closing flushes what the stream still buffers, so a full disk may show only here.
  out.close();
  if (!out) return failed("Cannot write " + destination.string());
  return {};
}

}  // namespace platform::zip
