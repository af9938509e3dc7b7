#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"

namespace platform::crypto {
namespace {

TEST(Sha256, KnownDigestsInOneCallAndInPieces) {
  EXPECT_EQ(Sha256::hexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // One million "a" in uneven pieces, and a second hash on the same object after finish.
  const std::string million(1000000, 'a');
  Sha256 hash;
  std::size_t at = 0;
  for (std::size_t piece = 1; at < million.size(); piece = piece * 3 + 1) {
    const std::size_t n = std::min(piece, million.size() - at);
    hash.update(million.data() + at, n);
    at += n;
  }
  EXPECT_EQ(hexText(hash.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  hash.update("abc");
  EXPECT_EQ(hash.finish(), Sha256::digest("abc"));
}

// An open file is hashed whole from its start, whatever its offset, in pieces past the first; a
// descriptor that cannot be read gives the read's errno.
TEST(Sha256, AnOpenFileIsHashedWholeFromItsStart) {
  char name[] = "/tmp/sha256-file-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  const std::string bytes = std::string(1 << 20, 'a') + std::string(1000, 'b');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  std::vector<std::uint64_t> heard;
  auto hashed = sha256OfFile(fd, [&](std::uint64_t read) { heard.push_back(read); });
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->digest, Sha256::digest(bytes));
  EXPECT_EQ(hashed->bytes, bytes.size());
  EXPECT_EQ(heard, (std::vector<std::uint64_t>{1 << 20, bytes.size()}));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(bytes.size()));
  ::close(fd);

  const int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto unreadable = sha256OfFile(folder);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), EISDIR);
  ::close(folder);
}

TEST(Random, UUIDsAreVersion4InUpperCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = randomUUIDString();
    ASSERT_EQ(uuid.size(), 36u);
    for (std::size_t k = 0; k < uuid.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(uuid[k], '-') << uuid;
      } else {
        ASSERT_TRUE((uuid[k] >= '0' && uuid[k] <= '9') || (uuid[k] >= 'A' && uuid[k] <= 'F')) << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, BytesFillTheWholeRequest) {
  // 4096 bytes that are all zero, or two equal draws, would mean the buffer was not filled.
  const auto a = randomBytes(4096);
  const auto b = randomBytes(4096);
  ASSERT_EQ(a.size(), 4096u);
  EXPECT_NE(a, b);
  std::size_t zeros = 0;
  for (auto byte : a) zeros += byte == 0;
  EXPECT_LT(zeros, 100u);  // about 16 expected
  EXPECT_NE(random64(), random64());
}

}  // namespace
}  // namespace platform::crypto
