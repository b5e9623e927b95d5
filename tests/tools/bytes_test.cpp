/*
 * Checks hex parsing, the short description of bytes and file reading against exact expected
 * results. The two tables run one row at a time, with the row's text in the failure trace, while
 * the file test uses a temporary file that it creates and removes. Error texts are compared whole,
 * so rewording a message breaks these tests.
 */
#include "bytes.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace transportctl {
namespace {

using Bytes = std::vector<uint8_t>;

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(ParseHex, ReadsPairsAndNamesWhatIsWrong) {
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
        const char* error;
    };
    // Empty text and a bare 0x are valid and give zero bytes, which is different from nullopt.
    // Separators may stand between pairs but not split one: "c a" fails at offset 1, where the
    // space is.
    const Case cases[] = {
            {"", Bytes{}, ""},
            {"0x", Bytes{}, ""},
            {"cafe01", Bytes{0xca, 0xfe, 0x01}, ""},
            {"0xCAFE01", Bytes{0xca, 0xfe, 0x01}, ""},
            {"ca:fe 01-ff", Bytes{0xca, 0xfe, 0x01, 0xff}, ""},
            {" 00 ", Bytes{0x00}, ""},
            {"abc", std::nullopt, "odd number of hexadecimal digits"},
            {"zz", std::nullopt, "'z' at offset 0 is not a hexadecimal digit"},
            {"cafg", std::nullopt, "'g' at offset 3 is not a hexadecimal digit"},
            {"c a", std::nullopt, "separator inside a pair of digits at offset 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh string for each row, so a row that parses also proves that no message was
        // written.
        std::string error;
        EXPECT_EQ(parseHex(c.text, &error), c.bytes);
        EXPECT_EQ(error, c.error);
    }
}

TEST(DescribeBytes, ShowsTextAsTextAndTheRestAsHexCutShort) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    // One unprintable byte turns the whole value to hex, as the newline in 68690a shows. Rows sit
    // on both sides of each limit: 64 characters of text or 32 bytes of hex. The count in brackets
    // is the full length, not the part shown.
    const Case cases[] = {
            {{}, "empty"},
            {{'h', 'i'}, "\"hi\" (2 bytes)"},
            {{'x'}, "\"x\" (1 byte)"},
            {{'h', 'i', '\n'}, "68690a (3 bytes)"},
            {{0x7f}, "7f (1 byte)"},
            {{0x00, 0xff}, "00ff (2 bytes)"},
            {Bytes(65, 'a'), "\"" + std::string(64, 'a') + "...\" (65 bytes)"},
            {Bytes(64, 'a'), "\"" + std::string(64, 'a') + "\" (64 bytes)"},
            {Bytes(33, 0x01), repeat("01", 32) + "... (33 bytes)"},
            {Bytes(32, 0x01), repeat("01", 32) + " (32 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeBytes(c.bytes), c.text);
    }
}

TEST(ReadFileBytes, ReadsBinaryContentAndNamesAMissingPath) {
    std::string path = (std::filesystem::temp_directory_path() / "transportctl-bytes-XXXXXX");
    // mkstemp writes the chosen name over the X's in place, so from here on path names the real
    // file.
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    const Bytes content = {0x00, 0x01, 0xff, 0x00, 'z'};
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
    std::string error;
    EXPECT_EQ(readFileBytes(path, &error), content);
    EXPECT_EQ(error, "");
    std::filesystem::remove(path);

    // The file has just been removed, so this path is known to be missing.
    EXPECT_FALSE(readFileBytes(path, &error));
    EXPECT_EQ(error, "cannot open " + path + ": No such file or directory");
}

}  // namespace
}  // namespace transportctl
