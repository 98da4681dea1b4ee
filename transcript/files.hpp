// Reading and writing the files of golden-transcript tests, with every
// failure told: a file that cannot be read is never taken for an empty
// one, and an expected file is replaced whole or not at all.
#ifndef QSP_TRANSCRIPT_FILES_HPP
#define QSP_TRANSCRIPT_FILES_HPP

#include <string>

namespace qsp_transcript {

// Whether QSP_UPDATE_EXPECTED's value `value` (null when unset) asks for
// expected files to be rewritten: "1", "yes", "true" or "on", in any case.
// Anything else is no.
bool update_requested(const char *value);

// The contents of `path` ("-" for standard input) in `text`; false with
// the reason in `error` when it cannot be read (as errno names it, and
// "Is a directory" for a directory). `missing` tells that it does not
// exist.
bool read_file(const std::string &path, std::string &text, std::string &error,
               bool *missing = nullptr);

// Replaces `path` by `text`: written to a temporary file beside it, each
// write and the close checked, then renamed over it, so that a failure
// leaves the old file whole. It keeps the old file's permissions, and a
// link stays a link: the file it names is replaced. Only a regular file (or
// none) is replaced. False with the reason in `error`.
bool replace_file(const std::string &path, const std::string &text, std::string &error);

}  // namespace qsp_transcript

#endif
