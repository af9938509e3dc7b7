/*
 * Checks that zipping a folder loads libzip on demand and yields an archive holding the folder's
 * file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/support/process_maps.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/zip/folder_zipper.h"

namespace platform::zip {
namespace {

using platform::testing::isMapped;

// This test's program links no libzip: the first archive brings it in, with the OpenSSL
// library it needs.
TEST(ZipLoading, TheLibraryIsOpenedByTheFirstArchive) {
  platform::testing::TemporaryDirectory base;
  const auto folder = base.path() / "report";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // zipping.
  std::ofstream(folder / "notes.txt") << "the first archive";
  // Must run before any zip call in this process, since the library would then already be mapped.
  EXPECT_FALSE(isMapped("libzip.so.4"));
  EXPECT_FALSE(isMapped("libcrypto.so.3"));

  const auto zipped = FolderZipper::zip(folder, base.path() / "report.zip");
  ASSERT_TRUE(zipped) << zipped.error().description;
  EXPECT_TRUE(isMapped("libzip.so.4"));
  std::ifstream archive(base.path() / "report.zip", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(archive), {}};
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  // Entry names are stored uncompressed, so a plain byte search finds them.
  EXPECT_NE(bytes.find("report/notes.txt"), std::string::npos);
}

}  // namespace
}  // namespace platform::zip
