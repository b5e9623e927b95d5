/*
 * Claims a result file early and leaves any old content alone until the results are ready. open()
 * settles whether the path can be written and whether the file is new, write() empties and fills
 * it, and the destructor closes it. Standard output passes through the same calls but is neither
 * truncated nor closed.
 */
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace transportctl {

std::optional<OutputFile> OutputFile::open(const std::string& path, std::string* error) {
    if (path == "-") return OutputFile(path, kStandardOutput, false);
    bool created = true;
    // O_EXCL succeeds only for a missing file, which tells whether the destructor may remove it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return OutputFile(path, fd, created);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      created_(other.created_),
      written_(other.written_) {
    // Keeps the moved-from object's destructor from closing or removing the file.
    other.fd_ = -1;
}

OutputFile::~OutputFile() {
    if (fd_ < 0 || isStandardOutput()) return;
    close(fd_);
    // A write that failed midway counts as unwritten, so a new file is removed, while one that
    // existed before stays.
    if (created_ && !written_) unlink(path_.c_str());
}

std::string OutputFile::write(const std::string& content) {
    if (isStandardOutput()) {
        // Text still buffered in stdio must go out before the direct writes below.
        std::fflush(stdout);
    } else if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        return "cannot write " + path_ + ": " + std::strerror(errno);
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so EIO stands in.
        if (n <= 0) return "cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
        done += size_t(n);
    }
    written_ = true;
    return "";
}

}  // namespace transportctl
