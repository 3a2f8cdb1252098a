// The SHA-256 that /info, the run's last line and the log give for the job: the FIPS 180 examples,
// the message lengths where the padding moves to a second block, and bytes above 0x7f.
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeated(const std::string &part, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

std::string everyByte()
{
    std::string out;
    for (int i = 0; i < 256; ++i)
        out += static_cast<char>(i);
    return out;
}

struct DigestCase {
    const char *name;
    std::string message;
    const char *digest;
};

// 55 bytes leave room for the marker and the length in one block, 56 do not; 63 and 64 end at a
// block's last byte and at its end. The lengths' digests are those of another implementation.
const DigestCase DIGEST_CASES[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FIPS 448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"FIPS 896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
     "mnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"FIPS a million 'a'", repeated("a", 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"55 bytes", repeated("a", 55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 bytes", repeated("a", 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"63 bytes", repeated("a", 63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"64 bytes", repeated("a", 64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"Every byte value, four times", repeated(everyByte(), 4),
     "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9"},
};

} // namespace

TEST(Sha256Test, GivesTheKnownDigests)
{
    for (const DigestCase &c : DIGEST_CASES) {
        SCOPED_TRACE(c.name);
        char hex[SHA256_HEX_SIZE];
        sha256Hex(c.message.data(), static_cast<unsigned long>(c.message.size()), hex);
        EXPECT_EQ(std::string(hex), c.digest) << c.message.size() << " bytes";
    }
}
