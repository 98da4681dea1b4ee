/*
 * Reads or, on request, rewrites an expected file under QSP_EXPECTED_DIR, turning a failure into
 * text so that the caller's comparison fails and shows why.
 */
#include "expected.hpp"

#include <cstdlib>

#include "files.hpp"

namespace qsp {

std::string expected_file(const std::string &name, const std::string &actual) {
    std::string path = std::string(QSP_EXPECTED_DIR) + "/" + name;
    std::string text, error;
    if (qsp_transcript::update_requested(std::getenv("QSP_UPDATE_EXPECTED"))) {
        if (!qsp_transcript::replace_file(path, actual, error))
            return "cannot write " + path + ": " + error + "\n";
        // Returning `actual` makes the caller's comparison pass on an update run.
        return actual;
    }
    if (!qsp_transcript::read_regular_file(path, text, error))
        return "cannot read " + path + ": " + error +
               "; create it with QSP_UPDATE_EXPECTED=1 and review it\n";
    return text;
}

}  // namespace qsp
