#include "pointer_roles.hpp"

#include <cctype>
#include <cstdio>

namespace qsp {

void pointer_roles::name(const void *p, const std::string &role) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    roles_[text] = role;
}

std::string pointer_roles::apply(const std::string &text) const {
    std::map<std::string, std::string> unknown;
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        if (text.compare(i, 5, "(nil)") == 0) {
            len = 5;
        } else if (text.compare(i, 2, "0x") == 0) {
            len = 2;
            while (i + len < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + len])))
                len++;
            if (len == 2) len = 0;
        }
        if (!len) {
            result += text[i++];
            continue;
        }
        std::string ptr = text.substr(i, len);
        auto known = roles_.find(ptr);
        if (known != roles_.end()) {
            result += "<" + known->second + ">";
        } else {
            auto it = unknown.find(ptr);
            if (it == unknown.end())
                it = unknown.emplace(ptr, "<?" + std::to_string(unknown.size() + 1) + ">").first;
            result += it->second;
        }
        i += len;
    }
    return result;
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
