// Pending transcripts: when a run's transcript differs from its expected
// file, what rewriting that file would write is left as a pending file,
// to be taken or rejected later without running the program again. It is
// NAME.new beside the expected file NAME, or, under a folder of pending
// files (as a build tree keeps them), that folder's path followed by the
// expected file's whole path and ".new"; such a folder holds a file named
// pending_marker, which tells the two apart.
#ifndef QSP_TRANSCRIPT_PENDING_HPP
#define QSP_TRANSCRIPT_PENDING_HPP

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qsp_transcript {

inline constexpr const char *pending_marker = ".quillstone_transcript_pending";

// Where the pending file of `expected` goes: beside it when `folder` is
// empty, or under `folder`.
std::string pending_path(const std::string &expected, const std::string &folder);
// The folder a review of that pending file looks under: `folder`, or the
// expected file's own ("." for one in the current folder).
std::string pending_folder(const std::string &expected, const std::string &folder);

// Writes `text` as the pending file of `expected` (making the folders it
// needs under `folder`, and the folder's marker); false with the reason.
bool write_pending(const std::string &expected, const std::string &folder, std::string_view text,
                   std::string &error);
// Removes the pending file of `expected`, once it agrees: false with the
// reason when one is there and cannot be removed.
bool remove_pending(const std::string &expected, const std::string &folder, std::string &error);

struct pending_file {
    std::string pending, expected;
};
// The pending files under `folder`, in the order of their names: under a
// folder of pending files, every NAME.new; elsewhere, each NAME.new
// beside a regular file NAME. False with the reason when `folder` cannot
// be read.
bool find_pending(const std::string &folder, std::vector<pending_file> &found, std::string &error);

// What review does with each pending file.
enum class review_mode { ask, accept_all, reject_all };

// Reviews the pending files under `folder`: shows each one's diff against
// its expected file on `out`, then takes it (its expected file replaced
// whole by it, and it removed), rejects it (removed) or skips it (left),
// as `mode` says or as the answer read from `in` says. Returns the exit
// status: 0, or 2 when a file could not be read, written or removed (the
// reason on standard error, through `fail`).
int review(const std::string &folder, review_mode mode, std::FILE *in, std::FILE *out);

// The regular files under `folder` that no line of `references` names (one
// path a line, as the CMake function records the expected files its tests
// name), but for pending files and names that start with '.': in the order
// of their names, in `found`. False with the reason when `folder` or
// `references` cannot be read.
bool unreferenced(const std::string &folder, const std::string &references,
                  std::vector<std::string> &found, std::string &error);

}  // namespace qsp_transcript

#endif
