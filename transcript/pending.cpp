/*
 * Stores a text meant for an expected file as a pending file, finds such files again and settles
 * them by replacing the expected file or dropping the pending one. pending_path turns an expected
 * path into a pending one and find_pending turns it back, so the two must change together. The
 * marker that write_pending leaves in a folder of pending files decides how find_pending reads the
 * names there. review works through find_pending's sorted list, while unreferenced uses the same
 * walk, each_file, to list files that a references file does not name.
 */
#include "pending.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "diff.hpp"
#include "files.hpp"

namespace qsp_transcript {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view new_suffix = ".new";

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// `path` made absolute, each "." and ".." taken out by its text alone.
fs::path absolute(const std::string &path) {
    // When the absolute path cannot be had, the path as given is still put in normal form. Links
    // are not followed, so a/./b equals a/b here, but a link does not equal its target.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return (ec ? fs::path(path) : p).lexically_normal();
}

// A name the walks leave out.
bool hidden(const fs::path &p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

}  // namespace

std::string pending_path(const std::string &expected, const std::string &folder) {
    if (folder.empty()) return expected + std::string(new_suffix);
    // relative_path drops the leading "/", since joining an absolute path would throw `folder`
    // away: /src/a.txt under /b/p gives /b/p/src/a.txt.new.
    return (fs::path(folder) / absolute(expected).relative_path()).string() +
           std::string(new_suffix);
}

std::string pending_folder(const std::string &expected, const std::string &folder) {
    if (!folder.empty()) return folder;
    const fs::path parent = fs::path(expected).parent_path();
    return parent.empty() ? "." : parent.string();
}

bool write_pending(const std::string &expected, const std::string &folder, std::string_view text,
                   std::string &error) {
    const std::string path = pending_path(expected, folder);
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (ec) {
            error = "cannot make the folders of " + path + ": " + ec.message();
            return false;
        }
        // The marker goes down before the pending file, so that find_pending does not take a
        // folder holding one for an ordinary folder; a marker already there is kept.
        const std::string marker = (fs::path(folder) / pending_marker).string();
        if (!fs::exists(marker, ec) && !replace_file(marker, "", error)) {
            error = "cannot write " + marker + ": " + error;
            return false;
        }
    }
    if (!replace_file(path, text, error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    return true;
}

bool remove_pending(const std::string &expected, const std::string &folder, std::string &error) {
    const std::string path = pending_path(expected, folder);
    // A file already gone counts as removed, so this can be called whether or not a pending one
    // was left.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
}

namespace {

// Each regular file under `folder`, by its path, to `file`, but for
// those whose names, or a folder's on the way, start with '.'; false with
// the reason when the folder cannot be read.
bool each_file(const std::string &folder, const std::function<void(const std::string &)> &file,
               std::string &error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    // increment with an error code ends the walk at the first failure rather than throwing. Files
    // met before it have been handed to `file` by then, so on false a caller's list may be partly
    // filled.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kind;  // a file gone meanwhile is none
        if (hidden(it->path())) {
            // Passing over the entry alone would still walk into a hidden folder, so the descent
            // is called off too.
            if (it->is_directory(kind)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(kind)) file(it->path().string());
    }
    if (ec) error = "cannot read " + folder + ": " + ec.message();
    return !ec;
}

}  // namespace

bool find_pending(const std::string &folder, std::vector<pending_file> &found, std::string &error) {
    found.clear();
    std::error_code ec;
    const bool of_pending = fs::exists(fs::path(folder) / pending_marker, ec);
    const fs::path root = absolute(folder);
    auto file = [&](const std::string &name) {
        if (!ends_with(name, new_suffix)) return;
        std::string expected = name.substr(0, name.size() - new_suffix.size());
        if (of_pending) {
            // The expected file's whole path, under the folder.
            fs::path under = absolute(expected).lexically_relative(root);
            // The inverse of pending_path: with root /b/p, /b/p/src/a.txt.new loses its suffix,
            // becomes src/a.txt and then /src/a.txt. The expected file need not exist here, so a
            // first transcript can be pending too.
            expected = (fs::path("/") / under).string();
        } else if (std::error_code kind; !fs::is_regular_file(expected, kind)) {
            return;
        }
        found.push_back({name, expected});
    };
    if (!each_file(folder, file, error)) return false;
    // A directory walk has no set order; sorting keeps the numbering that review shows the same
    // from run to run.
    std::sort(found.begin(), found.end(),
              [](const pending_file &a, const pending_file &b) { return a.pending < b.pending; });
    return true;
}

namespace {

enum class answer { take, skip, reject, quit };

// The reviewer's answer for one file, asked until it is one of them; the
// end of the input is a quit.
answer ask(std::FILE *in, std::FILE *out) {
    for (;;) {
        std::fputs("take, skip or reject it? [t/s/r/q] ", out);
        std::fflush(out);
        char line[64];
        if (!std::fgets(line, sizeof(line), in)) {
            std::fputs("\n", out);
            return answer::quit;
        }
        std::string a(line);
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' '))
            a.pop_back();
        if (a == "t" || a == "take") return answer::take;
        if (a == "s" || a == "skip") return answer::skip;
        if (a == "r" || a == "reject") return answer::reject;
        if (a == "q" || a == "quit") return answer::quit;
        std::fputs("t takes it, s skips it, r rejects it, q skips it and the rest\n", out);
    }
}

int failed(const std::string &why) {
    std::fprintf(stderr, "quillstone_transcript: %s\n", why.c_str());
    return 2;
}

}  // namespace

// Stops at the first failure: files settled before it stay settled, and later ones are not
// touched.
int review(const std::string &folder, review_mode mode, std::FILE *in, std::FILE *out) {
    std::vector<pending_file> files;
    std::string error;
    if (!find_pending(folder, files, error)) return failed(error);
    if (files.empty()) {
        std::fprintf(out, "quillstone_transcript: no pending transcripts under %s\n",
                     folder.c_str());
        return 0;
    }
    bool quit = false;
    for (std::size_t i = 0; i < files.size(); i++) {
        const pending_file &f = files[i];
        std::string text, old;
        if (!read_regular_file(f.pending, text, error))
            return failed("cannot read " + f.pending + ": " + error);
        bool missing = false;
        if (!read_regular_file(f.expected, old, error, &missing) && !missing)
            return failed("cannot read " + f.expected + ": " + error);
        answer a = mode == review_mode::accept_all   ? answer::take
                   : mode == review_mode::reject_all ? answer::reject
                                                     : answer::skip;
        // After a quit, `a` keeps the skip set above, so the remaining files are still read and
        // reported as skipped, without a question.
        if (mode == review_mode::ask && !quit) {
            std::fprintf(out, "(%zu of %zu) %s\n", i + 1, files.size(), f.pending.c_str());
            std::string diff =
                unified_diff(old, text, missing ? "/dev/null" : f.expected, f.pending);
            std::fputs(diff.empty() ? "(the same as the expected file)\n" : diff.c_str(), out);
            a = ask(in, out);
            if (a == answer::quit) {
                quit = true;
                a = answer::skip;
            }
        }
        if (a == answer::take) {
            // Written first and removed second: if the write fails, the pending text is still
            // there to take, and if the removal fails, the next review finds it again.
            if (!replace_file(f.expected, text, error))
                return failed("cannot write " + f.expected + ": " + error +
                              "; it is left as it was");
            if (unlink(f.pending.c_str()) != 0)
                return failed("cannot remove " + f.pending + ": " + std::strerror(errno));
            std::fprintf(out, "quillstone_transcript: took %s as %s\n", f.pending.c_str(),
                         f.expected.c_str());
        } else if (a == answer::reject) {
            if (unlink(f.pending.c_str()) != 0)
                return failed("cannot remove " + f.pending + ": " + std::strerror(errno));
            std::fprintf(out, "quillstone_transcript: rejected %s\n", f.pending.c_str());
        } else {
            std::fprintf(out, "quillstone_transcript: skipped %s\n", f.pending.c_str());
        }
    }
    return 0;
}

bool unreferenced(const std::string &folder, const std::string &references,
                  std::vector<std::string> &found, std::string &error) {
    found.clear();
    std::string text;
    if (!read_regular_file(references, text, error)) {
        error = "cannot read the references " + references + ": " + error;
        return false;
    }
    std::set<std::string> named;
    // Empty lines are passed over and the last line may lack its newline: in "a\n\nb" the second
    // newline is found at `at` itself and adds nothing, then "b" runs to the end of the text.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (nl > at) named.insert(absolute(text.substr(at, nl - at)).string());
        at = nl + 1;
    }
    auto file = [&](const std::string &name) {
        // Both sides go through absolute, so a reference may be spelt differently from the walk's
        // path; a relative one counts from the current folder.
        if (!ends_with(name, new_suffix) && !named.count(absolute(name).string()))
            found.push_back(name);
    };
    if (!each_file(folder, file, error)) return false;
    std::sort(found.begin(), found.end());
    return true;
}

}  // namespace qsp_transcript
