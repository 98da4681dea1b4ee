/*
 * Registers pointers under their printed %p text and has the transcript code put names for
 * addresses; also makes ESC bytes visible.
 */
#include "pointer_roles.hpp"

#include <cstdio>

namespace qsp {

void pointer_roles::name(const void *p, const std::string &role) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    // "record" takes the next number from roles_; "record#2" becomes "<record#2>" without asking
    // for one.
    roles_.give(text, role.find('#') == std::string::npos ? roles_.next(role) : "<" + role + ">");
}

std::string pointer_roles::apply(const std::string &text) {
    return qsp_transcript::name_addresses(text, roles_);
}

std::string show_escapes(const std::string &text) {
    std::string shown;
    for (char c : text) {
        if (c == '\033')
            shown += "\\033";
        else
            shown += c;
    }
    return shown;
}

}  // namespace qsp
