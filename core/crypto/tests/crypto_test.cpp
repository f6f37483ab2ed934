/*
 * Checks the OpenSSL table, the streaming digest and the program's link dependencies. The first
 * two tests call the real libraries, so both must be installed. The last is built only when
 * ZRK_BINARY gives the program's path.
 */
#include "core/crypto/openssl_api.hpp"
#include "core/crypto/sha256.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zrk::crypto {
namespace {

TEST(Load, ResolvesTheTableOnceAndItWorks) {
  auto a = Load();
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  auto b = Load();
  ASSERT_TRUE(b.has_value());
  // The same pointer, not just equal contents.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(&Loaded(), *a);

  const OpenSsl& o = **a;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_EQ(o.EVP_Digest("abc", 3, md, &n, o.EVP_sha256(), nullptr), 1);
  ASSERT_EQ(n, 32u);
  EXPECT_EQ(md[0], 0xba);
  EXPECT_EQ(md[31], 0xad);

  // Calls into libssl, since the digest above only exercises libcrypto.
  SSL_CTX* ctx = o.SSL_CTX_new(o.TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  o.SSL_CTX_free(ctx);
}

TEST(Sha256, PiecesHashLikeTheWhole) {
  struct Case {
    std::vector<std::string> pieces;
    std::string hex;
  };
  // No pieces must give the digest of empty input, and an empty piece must change nothing.
  const Case cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    auto h = Sha256::New();
    ASSERT_TRUE(h) << h.error().Text();
    for (const auto& p : c.pieces) ASSERT_TRUE(h->Update(p));
    auto hex = h->HexDigest();
    ASSERT_TRUE(hex);
    EXPECT_EQ(*hex, c.hex);
    EXPECT_FALSE(h->Update("x"));  // spent
  }
}

#ifdef ZRK_BINARY
TEST(Linking, ZrkDoesNotLinkOpenSsl) {
  // Error output is merged in so that a failing ldd explains itself in the assertion message.
  std::string cmd = "ldd '" ZRK_BINARY "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Checked before the searches, which would pass on the empty output of a failed command.
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out.find("libssl"), std::string::npos) << out;
  EXPECT_EQ(out.find("libcrypto"), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace zrk::crypto
