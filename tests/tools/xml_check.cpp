/*
 * Writes the text to a temporary file, has xmllint parse it in a separate process, and picks the
 * element names out of the printed tree. The error string is set only on the paths that return
 * nothing.
 */
#include "xml_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "child_process.h"

namespace transportctl_test {

std::optional<std::vector<std::string>> xmlElements(std::string_view text, std::string* error) {
    char path[] = "/tmp/transportctl-xml-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *error = std::string("mkstemp: ") + std::strerror(errno);
        return std::nullopt;
    }
    // A short write counts as a failure, so xmllint is not run on part of a document.
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    // --debug prints the parsed tree, one "ELEMENT name" line per element, indented.
    const Finished run = written ? runToEnd({XMLLINT_PATH, "--debug", path}, {},
                                            Clock::now() + std::chrono::seconds(30))
                                 : Finished{};
    // Removed before the result is looked at, so neither return below leaves the file behind.
    unlink(path);
    if (run.exitCode != 0) {
        *error = written ? "xmllint: " + run.err.substr(0, run.err.find('\n'))
                         : std::string("cannot write ") + path;
        return std::nullopt;
    }
    std::vector<std::string> elements;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        // "ELEMENT " is 8 characters long: from "  ELEMENT svg" start is 2 and the name is taken
        // from position 10.
        if (start != std::string::npos && line.compare(start, 8, "ELEMENT ") == 0) {
            elements.push_back(line.substr(start + 8));
        }
    }
    return elements;
}

}  // namespace transportctl_test
