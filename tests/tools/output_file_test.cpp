/*
 * Checks the life of an OutputFile from open through write to destruction. Opening must already
 * report a path that cannot be written, yet must not touch old content before write is called.
 * Each file case sits in its own block because part of the behaviour happens in the destructor,
 * and the file is looked at again after the block ends.
 */
#include "output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace transportctl {
namespace {

// A file that cannot be opened reads as "", the same as an empty one, so the test asks exists()
// where that difference matters.
std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OutputFile, FailsAtOnceAndLeavesNothingItDidNotWrite) {
    const pelk_support::TempDir temp("transportctl-out");
    ASSERT_FALSE(temp.path().empty()) << temp.error();
    const std::string& dir = temp.path();
    const std::string fresh = dir + "/fresh", kept = dir + "/kept";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the file is opened again.
    std::ofstream(kept) << "older and longer content";

    std::string error;
    EXPECT_FALSE(OutputFile::open(dir + "/missing/x", &error));
    EXPECT_EQ(error, "cannot write " + dir + "/missing/x: No such file or directory");
    {
        std::optional<OutputFile> unused = OutputFile::open(fresh, &error);
        ASSERT_TRUE(unused) << error;
        EXPECT_TRUE(std::filesystem::exists(fresh));
    }
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "made, never written, must be gone";
    {
        std::optional<OutputFile> existing = OutputFile::open(kept, &error);
        ASSERT_TRUE(existing) << error;
        EXPECT_FALSE(existing->isStandardOutput());
        EXPECT_EQ(contentOf(kept), "older and longer content") << "emptied before the write";
        // write returns the error text, empty on success. The new content is shorter than the old,
        // so a leftover tail would show in the comparison after the block.
        EXPECT_EQ(existing->write("new"), "");
    }
    EXPECT_EQ(contentOf(kept), "new");
    {
        // The same path as the unused file above, this time written to, so the destructor must
        // leave it in place.
        std::optional<OutputFile> written = OutputFile::open(fresh, &error);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->write("{}\n"), "");
    }
    EXPECT_EQ(contentOf(fresh), "{}\n");
    std::optional<OutputFile> standard = OutputFile::open("-", &error);
    ASSERT_TRUE(standard);
    EXPECT_TRUE(standard->isStandardOutput());
}

}  // namespace
}  // namespace transportctl
