#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qsp_transcript {

bool update_requested(const char *value) {
    if (!value) return false;
    for (const char *yes : {"1", "yes", "true", "on"})
        if (strcasecmp(value, yes) == 0) return true;
    return false;
}

namespace {

bool read_all(int fd, std::string &text, std::string &error) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
}

bool write_all(int fd, const std::string &text, std::string &error) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_file(const std::string &path, std::string &text, std::string &error, bool *missing) {
    text.clear();
    if (missing) *missing = false;
    if (path == "-") return read_all(STDIN_FILENO, text, error);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        error = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        ok = false, error = std::strerror(EISDIR);
    else
        ok = read_all(fd, text, error);
    close(fd);
    return ok;
}

bool replace_file(const std::string &named, const std::string &text, std::string &error) {
    // A link is followed: the file it names is the one replaced.
    std::string path = named;
    if (char *real = realpath(named.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    struct stat st;
    mode_t mode = 0666;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            return false;
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    std::string temporary = path + ".tmp.XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
        return false;
    }
    bool ok = write_all(fd, text, error);
    if (ok && fchmod(fd, mode) != 0) ok = false, error = std::strerror(errno);
    if (ok && fsync(fd) != 0) ok = false, error = std::strerror(errno);
    if (close(fd) != 0 && ok) ok = false, error = std::strerror(errno);
    if (ok && rename(temporary.c_str(), path.c_str()) != 0)
        ok = false, error = std::strerror(errno);
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace qsp_transcript
