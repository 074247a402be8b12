// The archive of a signed packed file: the reader counts back from the trailer in front
// of the certificate table, not from the end of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/archive/qirzip.h"
#include "host/archive/zip_fixture.h"
#include "pe/pe_fixture.h"
#include "pe/pe_headers.h"

namespace {

// An image of 0x600 + extra bytes, the zip and its trailer, then a certificate table;
// spoil runs on the packed file before it is signed.
std::string signed_packed_file(const std::string& zip, size_t extra, void (*spoil)(std::string&) = nullptr) {
  std::vector<uint8_t> image = fixture_image(false, 0x600 + extra);
  std::string packed = make_packed_file(std::string(image.begin(), image.end()), zip);
  if (spoil) spoil(packed);
  std::vector<uint8_t> file(packed.begin(), packed.end());
  fixture_sign(&file);
  return std::string(file.begin(), file.end());
}

struct open_result {
  qz_archive* archive;
  std::string error;
};

open_result open_file(const std::string& bytes) {
  std::string path = write_temp_file(bytes);
  char error[1024] = "";
  qz_archive* a = qz_open(path.c_str(), 0, error, sizeof error);
  unlink(path.c_str());
  return {a, error};
}

TEST(SignedArchive, EntriesReadBackAsFromTheUnsignedFile) {
  fixture_zip z = make_fixture_zip({{"main.lua", "print('signed')\n", 8}, {"lib/a.lua", std::string(5000, 'a'), 0}});
  // Every alignment padding the signing may add in front of the table.
  for (size_t extra = 0; extra < 8; extra++) {
    open_result o = open_file(signed_packed_file(z.bytes, extra));
    ASSERT_NE(o.archive, nullptr) << extra << ": " << o.error;
    char error[256] = "";
    size_t size = 0;
    char* data = qz_read(o.archive, "lib/a.lua", &size, error, sizeof error);
    ASSERT_NE(data, nullptr) << error;
    EXPECT_EQ(std::string(data, size), std::string(5000, 'a'));
    qz_free(data);
    qz_close(o.archive);
  }
}

TEST(SignedArchive, DamageBeforeTheSignatureIsReportedAsForAnUnsignedFile) {
  fixture_zip z = make_fixture_zip({{"main.lua", "x = 1\n", 0}});
  struct damage_case {
    const char* what;
    void (*spoil)(std::string&);
    const char* expected;
  };
  const damage_case cases[] = {
      {"trailer tag", [](std::string& f) { f[f.size() - 3] = 'X'; }, "trailer's tag"},
      {"trailer length past the start", [](std::string& f) { f[f.size() - 12] = 0x7f; }, "does not fit"},
      {"no trailer marker", [](std::string& f) { f[f.size() - 17] = 'c'; }, "no application archive"},
  };
  for (const damage_case& c : cases) {
    open_result o = open_file(signed_packed_file(z.bytes, 3, c.spoil));
    EXPECT_EQ(o.archive, nullptr) << c.what;
    EXPECT_NE(o.error.find(c.expected), std::string::npos) << c.what << ": " << o.error;
  }
}

}  // namespace
