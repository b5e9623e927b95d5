// A file that a command writes its results into once it is done, opened before the
// work starts so that a path that cannot be written fails at once, not after a long
// measurement. "-" stands for standard output.
//
// One thread at a time.
#pragma once

#include <optional>
#include <string>

namespace transportctl {

class OutputFile {
  public:
    // Opens `path` for writing without emptying it yet, creating it when missing. On
    // failure `*error` names the path and why.
    static std::optional<OutputFile> open(const std::string& path, std::string* error);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    // Closes the file; one created by open() and never written is removed again.
    ~OutputFile();

    bool isStandardOutput() const { return fd_ == kStandardOutput; }
    // Replaces the content with `content`. Empty when done, else why not.
    std::string write(const std::string& content);

  private:
    static constexpr int kStandardOutput = 1;
    OutputFile(std::string path, int fd, bool created)
        : path_(std::move(path)), fd_(fd), created_(created) {}

    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool written_ = false;
};

}  // namespace transportctl
