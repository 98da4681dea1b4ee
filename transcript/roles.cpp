/*
 * Gives the addresses in a transcript readable names, made of a role and a number. An address
 * becomes a 64-bit key, packed from its digits by address_of or counted from 2^63 by key_other;
 * names_ leads from that key to the name, and roles_ holds the texts and counters that next_of and
 * spelt draw on. With in_order_ set, a creation at a known address takes a new name unless one
 * given ahead is waiting, and release_record forgets names.
 */
#include "roles.hpp"

#include <cstring>

namespace qsp_transcript {

roles::roles(bool in_order) : in_order_(in_order) {
    for (const char *role : plugin_roles) roles_.push_back({role});
    roles_.push_back({"address"});
}

address_text address_of(std::string_view text) {
    address_text a = text_only(text);
    std::size_t digits = text.size() - 2;
    if (text.size() < 3 || digits > most_key_digits || text[0] != '0' || text[1] != 'x' ||
        (text[2] == '0' && digits > 1))
        return a;
    for (std::size_t i = 0; i < digits; i++) {
        char c = text[2 + i];
        std::uint64_t v;
        if (c >= '0' && c <= '9')
            v = static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<std::uint64_t>(c - 'a') + 10;
        else
            return text_only(text);
        // The first eight digits fill the low halves of bytes 0 to 7, later ones the high halves
        // from byte 0 up: "0x1a" packs to 0xa01. A fifteenth digit would land on bits 52 to 55,
        // where the count goes next, so most_key_digits must not exceed 14.
        a.value |= i < 8 ? v << (8 * i) : v << (8 * (i - 8) + 4);
    }
    // Zero digits leave no bits, so the count tells 0x1 from 0x10, which both pack to 1.
    a.value |= std::uint64_t{digits} << 52;
    a.has_value = true;
    return a;
}

std::uint64_t roles::key_other(const address_text &address) {
    std::string text(address.text);
    auto it = other_keys_.find(text);
    if (it != other_keys_.end()) return it->second;
    // Packed keys leave bit 63 clear, so the two kinds cannot meet. The map's size serves as the
    // counter, so removing an entry could hand out a key twice.
    std::uint64_t k = (1ULL << 63) + other_keys_.size();
    other_keys_.emplace(std::move(text), k);
    return k;
}

const role_name *roles::known_other(const address_text &address) const {
    auto it = other_keys_.find(std::string(address.text));
    if (it == other_keys_.end()) return nullptr;
    const entry *e = names_.find(it->second);
    return e ? &e->name : nullptr;
}

role_name roles::next_of(std::uint32_t role) {
    role_entry &r = roles_[role];
    // Most often the last name given with one more in its digits, which
    // end before its '>'.
    role_name name = r.last;
    if (name.length > 2 && name.number == r.given && name.number > 0) {
        // "#19>" becomes "#20>" by carrying; "#99>" runs out of digits at the '#' and is spelt
        // afresh as 100. `name` is a copy, so r.last keeps its digits meanwhile.
        for (std::size_t i = name.length - 2u; name.shown[i] >= '0' && name.shown[i] <= '9'; i--) {
            if (name.shown[i] != '9') {
                name.shown[i]++;
                name.number = ++r.given;
                r.last = name;
                return name;
            }
            name.shown[i] = '0';
        }
    }
    name = spelt(role, ++r.given);
    r.last = name;
    return name;
}

role_name roles::spelt(std::uint32_t role, std::uint32_t number) const {
    role_name name{role, number, 0, {}};
    const std::string &text = roles_[role].text;
    char tail[12];  // "#", the number's digits, ">"
    std::size_t n = sizeof(tail);
    tail[--n] = '>';
    if (name.number > 1 || role != marker) {
        for (std::uint32_t v = name.number; v; v /= 10) tail[--n] = static_cast<char>('0' + v % 10);
        tail[--n] = '#';
    }
    std::size_t length = 1 + text.size() + sizeof(tail) - n;
    // A name too long for `shown` keeps length 0, which holds next_of off its shortcut;
    // append_long can write such a name from its role's text.
    if (length <= sizeof(name.shown)) {
        name.shown[0] = '<';
        text.copy(name.shown + 1, text.size());
        std::memcpy(name.shown + 1 + text.size(), tail + n, sizeof(tail) - n);
        name.length = static_cast<std::uint8_t>(length);
    }
    return name;
}

std::uint32_t roles::role_of(const std::string &role) {
    for (std::uint32_t i = 0; i < roles_.size(); i++)
        if (!roles_[i].as_is && roles_[i].text == role) return i;
    roles_.push_back({role});
    return static_cast<std::uint32_t>(roles_.size() - 1);
}

const role_name *roles::name_new(const address_text &address, std::uint32_t role, bool created) {
    if (!address.has_value && address.text == "(nil)") return nullptr;
    std::uint64_t k = key(address);
    if (entry *e = names_.find(k)) {
        // A name given ahead serves the first creation; clearing `ahead` lets the next one at that
        // address be renamed.
        if (created && e->ahead) {
            e->ahead = false;
            return &e->name;
        }
        if (created && in_order_) e->name = next_of(role);
        return &e->name;
    }
    entry &e = names_.at(k);
    e.name = next_of(role);
    return &e.name;
}

void roles::give(const std::string &address, const std::string &given) {
    roles_.push_back({given, 0, true});
    entry &e = names_.at(key(address_of(address)));
    e.name = {static_cast<std::uint32_t>(roles_.size() - 1), 0, 0, {}};
    if (given.size() <= sizeof(e.name.shown)) {
        given.copy(e.name.shown, given.size());
        e.name.length = static_cast<std::uint8_t>(given.size());
    }
    e.ahead = true;
}

std::string roles::next(const std::string &role) {
    text_buffer name;
    {
        sink out(name);
        append(next_of(role_of(role)), out);
    }
    return std::string(name.view());
}

void roles::release_record(const address_text &record) {
    if (!in_order_) return;
    std::uint64_t k = key(record);
    // `t` points into ties_, so the tied names are erased before the tie itself.
    if (const tied *t = ties_.find(k)) {
        names_.erase(t->conf);
        names_.erase(t->copy);
        ties_.erase(k);
    }
    names_.erase(k);
}

void roles::tie(const address_text &record, const address_text &conf, const address_text &copy) {
    std::uint64_t c = key(conf), p = key(copy);
    ties_.at(key(record)) = {c, p};
}

void roles::append_long(const role_name &name, sink &out) const {
    const role_entry &r = roles_[name.role];
    if (r.as_is) {
        out.put(r.text);
        return;
    }
    out.put('<');
    out.put(r.text);
    // The same rule as in spelt: the first marker has no number.
    if (name.number > 1 || name.role != marker) {
        out.put('#');
        out.put(std::to_string(name.number));
    }
    out.put('>');
}

}  // namespace qsp_transcript
