/*
 * Reads files and streams whole or in pieces, and replaces a file's content in one step. Failures
 * come back as false with the reason in a string. The readers share one opening step, which
 * refuses folders and, on request, anything but regular files; whoever gets the descriptor closes
 * it. Replacing first follows links to the real file, then fills a temporary file beside it and
 * renames that over it.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace qsp_transcript {

// The whole value must match, in either case: "YES" counts, while null, "" and "1 " do not.
bool update_requested(const char *value) {
    if (!value) return false;
    for (const char *yes : {"1", "yes", "true", "on"})
        if (strcasecmp(value, yes) == 0) return true;
    return false;
}

namespace {

// The buffer is used again for each read, so a piece is valid only during its call, and it may end
// in the middle of a line. Pieces handed over before a failure are not taken back.
bool read_all(int fd, const std::function<void(std::string_view)> &piece, std::string &error) {
    // Not cleared first: what is read fills it.
    constexpr std::size_t size = 65536;
    std::unique_ptr<char[]> buf(new char[size]);
    for (;;) {
        ssize_t n = read(fd, buf.get(), size);
        if (n > 0) {
            piece(std::string_view(buf.get(), static_cast<std::size_t>(n)));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
}

// A write may take less than it is given: if 4 of 10 bytes go, the next call starts at byte 4.
bool write_all(int fd, std::string_view text, std::string &error) {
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

// Opens `path` for reading; false with the reason when it cannot be, or
// is a folder, or (with `regular`) anything but a regular file.
bool open_file(const std::string &path, bool regular, int &fd, std::string &error, bool *missing) {
    if (missing) *missing = false;
    // A pipe is not waited for at its opening: it is refused after it.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular ? O_NONBLOCK : 0));
    if (fd < 0) {
        // Only ENOENT counts as missing; a file that may not be read, for one, leaves it false.
        if (missing) *missing = errno == ENOENT;
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Asks about the open descriptor and not the path, so the file checked is the file read.
    if (fstat(fd, &st) != 0)
        error = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        error = std::strerror(EISDIR);
    else if (regular && !S_ISREG(st.st_mode))
        error = "not a regular file";
    else
        return true;
    close(fd);
    return false;
}

// The file a chain of links ends at, followed as the system would, also
// when that file does not exist yet; false past 40 links.
bool followed(const std::string &named, std::string &path, std::string &error) {
    path = named;
    for (int links = 0;; links++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            // Nothing is there yet: path now names the place where the file is to be created.
            if (errno == ENOENT) return true;
            error = std::strerror(errno);
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        // Forty links have been followed by now and this is one more, so a loop of links ends
        // here.
        if (links == 40) {
            error = std::strerror(ELOOP);
            return false;
        }
        std::vector<char> target(PATH_MAX + 1);
        ssize_t n = readlink(path.c_str(), target.data(), target.size());
        // readlink does not tell when it cuts a target short, so a full buffer is taken as too
        // long.
        if (n < 0 || static_cast<std::size_t>(n) == target.size()) {
            error = n < 0 ? std::strerror(errno) : std::strerror(ENAMETOOLONG);
            return false;
        }
        std::string to(target.data(), static_cast<std::size_t>(n));
        std::size_t slash = path.rfind('/');
        // A relative target counts from the link's own folder: /a/b/link to ../c becomes
        // /a/b/../c.
        if (to[0] == '/' || slash == std::string::npos)
            path = to;
        else
            path.replace(slash + 1, std::string::npos, to);
    }
}

}  // namespace

bool read_pieces(const std::string &path, const std::function<void(std::string_view)> &piece,
                 std::string &error, bool *missing) {
    // Standard input is not opened here, so it is not closed either.
    if (path == "-") {
        if (missing) *missing = false;
        return read_all(STDIN_FILENO, piece, error);
    }
    int fd;
    if (!open_file(path, false, fd, error, missing)) return false;
    bool ok = read_all(fd, piece, error);
    close(fd);
    return ok;
}

// The text is empty if opening fails, but holds what was read so far if reading does.
bool read_regular_file(const std::string &path, std::string &text, std::string &error,
                       bool *missing) {
    text.clear();
    int fd;
    if (!open_file(path, true, fd, error, missing)) return false;
    bool ok = read_all(
        fd, [&text](std::string_view piece) { text += piece; }, error);
    close(fd);
    return ok;
}

bool read_regular_file(const std::string &path, text_buffer &text, std::string &error,
                       bool *missing) {
    text.clear();
    int fd;
    if (!open_file(path, true, fd, error, missing)) return false;
    struct stat st;
    // The extra byte keeps the request above zero for a file whose size is given as 0; a read of
    // no bytes would look like its end.
    std::size_t room = fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    for (;;) {
        ssize_t n = read(fd, text.room(room), room);
        if (n > 0) {
            text.taken(static_cast<std::size_t>(n));
            room = std::max<std::size_t>(65536, text.size());  // a file that grew meanwhile
        } else if (n == 0 || errno != EINTR) {
            // The reason is taken before close, which may change errno.
            if (n < 0) error = std::strerror(errno);
            close(fd);
            return n == 0;
        }
    }
}

bool replace_file(const std::string &named, std::string_view text, std::string &error) {
    std::string path;
    if (!followed(named, path, error)) return false;
    struct stat st;
    mode_t mode = 0666;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            return false;
        }
        // Keeps the set-id and sticky bits along with the permissions.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    } else {
        // The mask can only be read by setting it, so it is put back at once; 0666 under a mask of
        // 022 gives 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    // A short name of its own in the file's folder: a name beside the
    // file's own, longer than it, could pass the longest name allowed.
    std::size_t slash = path.rfind('/');
    // The same folder means the same file system, which rename needs.
    std::string temporary =
        (slash == std::string::npos ? "./" : path.substr(0, slash + 1)) + ".qsp-transcript.XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
        return false;
    }
    bool ok = write_all(fd, text, error);
    // mkostemp creates the file with mode 0600, and fchmod ignores the umask, hence the mask
    // applied by hand above.
    if (ok && fchmod(fd, mode) != 0) ok = false, error = std::strerror(errno);
    // The data reaches the disk before the name does, so a crash does not leave the name on a
    // half-written file.
    if (ok && fsync(fd) != 0) ok = false, error = std::strerror(errno);
    // Closed in any case, but an earlier error is kept as the reason.
    if (close(fd) != 0 && ok) ok = false, error = std::strerror(errno);
    // Up to here the old file is untouched; readers see either the old text or the new, whole.
    if (ok && rename(temporary.c_str(), path.c_str()) != 0)
        ok = false, error = std::strerror(errno);
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace qsp_transcript
