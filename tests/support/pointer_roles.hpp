// Replaces the pointers in a transcript by the roles they play, as the
// transcript command names them (<conf#1>, <record#1>, <private#1>,
// <client#1>, <marker>), so that an expected transcript reads like a
// description of the lifecycle and does not change from run to run.
#ifndef QSP_POINTER_ROLES_HPP
#define QSP_POINTER_ROLES_HPP

#include <string>

#include "normalise.hpp"

namespace qsp {

class pointer_roles {
public:
    // Tests capture standard output and standard error apart, so each
    // address keeps one name, whichever stream is read first.
    pointer_roles() : roles_(false) { roles_.name_every_address(); }
    // Names `p` ahead of the text: a role ("conf", "record", "private",
    // "client", "marker", ...) numbered as the command numbers it, or a
    // name with its number ("record#2") as it is. A test that knows which
    // object a pointer is checks it so.
    void name(const void *p, const std::string &role);
    // The text with every address named: those named above as named, the
    // others by the role the plugin's line gives them (or "<address#n>" in
    // lines of other text). Seconds and colour codes stay as they are.
    // Names carry over from one call to the next, as in one transcript.
    std::string apply(const std::string &text);

private:
    qsp_transcript::roles roles_;
};

// The text with each ESC byte written as the four characters \033, so that
// colour sequences stand visibly in expected files.
std::string show_escapes(const std::string &text);

}  // namespace qsp

#endif
