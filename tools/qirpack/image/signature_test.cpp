// qirpack and signed launchers: the signature is left out of the output with a note,
// and a packed file signed afterwards still counts as packed.
#include "tools/qirpack/image/signature.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pe/pe_checksum.h"
#include "pe/pe_fixture.h"
#include "pe/pe_headers.h"
#include "tools/qirpack/image/launcher_image.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t slot_at = 0x600;

// A launcher with real PE headers and one clean slot, 0x1000 bytes: a multiple of 8, so
// that signing adds no padding.
std::vector<uint8_t> launcher_image() {
  std::vector<uint8_t> b = fixture_image(false, 0x1000);
  std::vector<uint8_t> slot = slot_bytes("");
  std::memcpy(&b[slot_at], slot.data(), slot.size());
  return b;
}

TEST(RemoveSignature, CutsTheTableAndClearsTheDirectory) {
  const std::vector<uint8_t> bare = launcher_image();
  std::vector<uint8_t> bytes = bare;
  fixture_sign(&bytes, 0x700);
  ASSERT_TRUE(remove_signature(&bytes));
  EXPECT_EQ(bytes, bare);

  // A checksum, which signing recomputes, is that of the unsigned image again.
  std::vector<uint8_t> summed = bare;
  const size_t field = fixture_pe_offset + 24 + 64;
  store32(&summed, field, pe_image_checksum(summed, field));
  bytes = summed;
  fixture_sign(&bytes, 0x700);
  store32(&bytes, field, pe_image_checksum(bytes, field));
  ASSERT_NE(bytes.size(), summed.size());
  ASSERT_TRUE(remove_signature(&bytes));
  EXPECT_EQ(bytes, summed);

  // Unsigned, or a security directory that does not end the file: left as it is.
  bytes = bare;
  EXPECT_FALSE(remove_signature(&bytes));
  EXPECT_EQ(bytes, bare);
  bytes = bare;
  fixture_sign(&bytes);
  bytes.push_back(0);
  std::vector<uint8_t> odd = bytes;
  EXPECT_FALSE(remove_signature(&bytes));
  EXPECT_EQ(bytes, odd);

  // The padding in front of the table stays, zero.
  bytes = bare;
  bytes.resize(bare.size() + 3, 'x');
  fixture_sign(&bytes);
  ASSERT_TRUE(remove_signature(&bytes));
  ASSERT_EQ(bytes.size(), bare.size() + 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 5, bytes.end()), std::vector<uint8_t>(5, 0));
  pe_headers h;
  pe_directory d;
  ASSERT_EQ(pe_parse_headers(bytes, &h), pe_status::ok);
  ASSERT_EQ(pe_data_directory(bytes, h, pe_dir_security, &d), 0);
  EXPECT_EQ(d.address, 0u);
  EXPECT_EQ(d.size, 0u);
}

TEST(CheckLauncher, APackedFileSignedAfterwardsIsStillPacked) {
  std::vector<uint8_t> bytes = launcher_image();
  bytes.resize(bytes.size() + 101, 'A');
  const uint8_t tail[18] = {0, 'C', 'A', 'C', 'H', 'E', 0, 0, 0, 147, '\n', 'Q', 'I', 'R', '.', 'p', 'm', '\n'};
  bytes.insert(bytes.end(), tail, tail + sizeof tail);
  fixture_sign(&bytes);
  size_t slot = 0;
  std::string err;
  EXPECT_EQ(check_launcher(bytes, &slot, &err), -1);
  EXPECT_NE(err.find("already carries an appended archive"), std::string::npos) << err;
}

TEST(QirpackCli, ASignedLauncherPacksAsTheUnsignedOneWithANote) {
  fs::path dir = fresh_test_dir("cli_signed");
  write_text(dir / "app/main.lua", "print 'signed'\n");
  write_bytes(dir / "bare.exe", launcher_image());
  std::vector<uint8_t> signed_launcher = launcher_image();
  fixture_sign(&signed_launcher);
  write_bytes(dir / "signed.exe", signed_launcher);

  std::string bare_out, signed_out;
  ASSERT_EQ(run_qirpack({"-o", (dir / "bare-app.exe").string(), "--launcher", (dir / "bare.exe").string(),
                         (dir / "app").string()},
                        &bare_out),
            0)
      << bare_out;
  ASSERT_EQ(run_qirpack({"-o", (dir / "signed-app.exe").string(), "--launcher", (dir / "signed.exe").string(),
                         (dir / "app").string()},
                        &signed_out),
            0)
      << signed_out;
  EXPECT_EQ(bare_out.find("signature"), std::string::npos) << bare_out;
  EXPECT_NE(signed_out.find("is signed; its signature is left out"), std::string::npos) << signed_out;
  EXPECT_NE(signed_out.find("sign the packed file instead"), std::string::npos) << signed_out;
  // Byte for byte the same output, so also the same cache name.
  EXPECT_EQ(read_bytes(dir / "signed-app.exe"), read_bytes(dir / "bare-app.exe"));
}

}  // namespace
