// Replaces the pointers in a transcript by the roles they play, so that an
// expected transcript reads like a description of the lifecycle and does
// not change from run to run.
#ifndef QSP_POINTER_ROLES_HPP
#define QSP_POINTER_ROLES_HPP

#include <map>
#include <string>

namespace qsp {

class pointer_roles {
public:
    // Pointers named here print as <role>; others as <?1>, <?2>, ... in
    // order of first appearance.
    void name(const void *p, const std::string &role);
    std::string apply(const std::string &text) const;

private:
    std::map<std::string, std::string> roles_;  // "%p" text -> role
};

// The text with each ESC byte written as the four characters \033, so that
// colour sequences stand visibly in expected files.
std::string show_escapes(const std::string &text);

}  // namespace qsp

#endif
