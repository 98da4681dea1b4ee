// Reading and writing the files of golden-transcript tests, with every
// failure told: a file that cannot be read is never taken for an empty
// one, and an expected file is replaced whole or not at all.
#ifndef QSP_TRANSCRIPT_FILES_HPP
#define QSP_TRANSCRIPT_FILES_HPP

#include <functional>
#include <string>
#include <string_view>

#include "sink.hpp"

namespace qsp_transcript {

// Whether QSP_UPDATE_EXPECTED's value `value` (null when unset) asks for
// expected files to be rewritten: "1", "yes", "true" or "on", in any case.
// Anything else is no.
bool update_requested(const char *value);

// Reads `path` ("-" for standard input) piece by piece, each passed to
// `piece` as it comes, so that no more than a piece is held; false with
// the reason in `error` when it cannot be read (as errno names it, and
// "Is a directory" for a directory). `missing` tells that it does not
// exist.
bool read_pieces(const std::string &path, const std::function<void(std::string_view)> &piece,
                 std::string &error, bool *missing = nullptr);

// The contents of `path`, which must be a regular file (or a link to
// one), in `text`; false with the reason in `error` otherwise ("Is a
// directory", "not a regular file"), so that a device or a pipe is never
// read without end. `missing` tells that it does not exist.
bool read_regular_file(const std::string &path, std::string &text, std::string &error,
                       bool *missing = nullptr);
// The same, into a buffer grown to the file's size at once and read into.
bool read_regular_file(const std::string &path, text_buffer &text, std::string &error,
                       bool *missing = nullptr);

// Replaces `path` by `text`: written to a temporary file in its folder,
// each write and the close checked, then renamed over it, so that a
// failure leaves the old file whole. It keeps the old file's permissions,
// and a link stays a link: the file it names is replaced, or made when it
// does not exist yet. Only a regular file (or none) is replaced. False with
// the reason in `error`.
bool replace_file(const std::string &path, std::string_view text, std::string &error);

}  // namespace qsp_transcript

#endif
