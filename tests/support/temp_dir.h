// A private temporary directory for one test or one benchmark run.
#pragma once

#include <string>

namespace pelk_support {

// A new directory (mode 0700) named STEM-XXXXXX under $TMPDIR, else /tmp, removed with
// everything in it when the owner goes. Not copyable or movable; one thread at a time.
class TempDir {
  public:
    explicit TempDir(const std::string& stem);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made; error() says why then.
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    std::string path_;
    std::string error_;
};

}  // namespace pelk_support
