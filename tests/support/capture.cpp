/*
 * Points descriptors 1 and 2 at temporary files, then puts the saved descriptors back and reads
 * the files into strings.
 */
#include "capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qsp {

capture::capture() {
    begin(out_, STDOUT_FILENO);
    begin(err_, STDERR_FILENO);
    active_ = true;
}

capture::~capture() {
    if (active_) stop();
}

void capture::begin(stream &s, int fd) {
    std::fflush(nullptr);
    char path[] = "/tmp/qsp-capture-XXXXXX";
    s.fd = fd;
    s.file = mkstemp(path);
    if (s.file < 0) throw std::runtime_error("capture: mkstemp failed");
    // The open descriptor keeps the nameless file alive until end() closes it.
    unlink(path);
    s.saved = dup(fd);
    dup2(s.file, fd);
}

std::string capture::end(stream &s) {
    dup2(s.saved, s.fd);
    close(s.saved);
    std::string text;
    char buf[4096];
    // The duplicate shares this file's offset, left after the last write.
    lseek(s.file, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(s.file, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(s.file);
    return text;
}

output capture::stop() {
    // Flushed before end() restores the descriptors, or buffered text would escape the capture.
    std::fflush(nullptr);
    active_ = false;
    output o;
    o.out = end(out_);
    o.err = end(err_);
    return o;
}

}  // namespace qsp
