#include "roles.hpp"

namespace qsp_transcript {

roles::roles(bool in_order) : in_order_(in_order) {
    for (const char *role : plugin_roles) roles_.push_back({role});
    roles_.push_back({"address"});
}

address_text address_of(std::string_view text) {
    address_text a{text};
    std::size_t digits = text.size() - 2;
    if (text.size() < 3 || digits > 15 || text[0] != '0' || text[1] != 'x' ||
        (text[2] == '0' && digits > 1))
        return a;
    for (std::size_t i = 2; i < text.size(); i++) {
        char c = text[i];
        if (c >= '0' && c <= '9')
            a.value = a.value << 4 | static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            a.value = a.value << 4 | static_cast<std::uint64_t>(c - 'a' + 10);
        else
            return {text};
    }
    a.has_value = true;
    return a;
}

std::uint64_t roles::key(const address_text &address) {
    if (std::optional<std::uint64_t> k = key_known(address)) return *k;
    std::uint64_t k = (1ULL << 63) + other_keys_.size();
    other_keys_.emplace(std::string(address.text), k);
    return k;
}

std::optional<std::uint64_t> roles::key_known(const address_text &address) const {
    if (address.has_value) return address.value;
    auto it = other_keys_.find(std::string(address.text));
    if (it == other_keys_.end()) return std::nullopt;
    return it->second;
}

role_name roles::next_of(std::uint32_t role) {
    return {role, ++roles_[role].given};
}

std::uint32_t roles::role_of(const std::string &role) {
    for (std::uint32_t i = 0; i < roles_.size(); i++)
        if (!roles_[i].as_is && roles_[i].text == role) return i;
    roles_.push_back({role});
    return static_cast<std::uint32_t>(roles_.size() - 1);
}

std::optional<role_name> roles::name(const address_text &address, std::uint32_t role,
                                     bool created) {
    if (!address.has_value && address.text == "(nil)") return std::nullopt;
    std::uint64_t k = key(address);
    if (entry *e = names_.find(k)) {
        if (created && e->ahead) {
            e->ahead = false;
            return e->name;
        }
        if (!(created && in_order_)) return e->name;
        return e->name = next_of(role);
    }
    role_name given = next_of(role);
    names_.at(k).name = given;
    return given;
}

void roles::give(const std::string &address, const std::string &given) {
    roles_.push_back({given, 0, true});
    entry &e = names_.at(key(address_of(address)));
    e.name = {static_cast<std::uint32_t>(roles_.size() - 1), 0};
    e.ahead = true;
}

std::string roles::next(const std::string &role) {
    std::string name;
    sink out(name);
    append(next_of(role_of(role)), out);
    out.finish();
    return name;
}

std::optional<role_name> roles::known(const address_text &address) const {
    std::optional<std::uint64_t> k = key_known(address);
    if (!k) return std::nullopt;
    const entry *e = names_.find(*k);
    if (!e) return std::nullopt;
    return e->name;
}

void roles::release_record(const address_text &record) {
    if (!in_order_) return;
    std::uint64_t k = key(record);
    if (const tied *t = ties_.find(k)) {
        names_.erase(t->conf);
        names_.erase(t->copy);
        ties_.erase(k);
    }
    names_.erase(k);
}

void roles::tie(const address_text &record, const address_text &conf,
                const address_text &copy) {
    std::uint64_t c = key(conf), p = key(copy);
    ties_.at(key(record)) = {c, p};
}

void roles::append(role_name name, sink &out) const {
    const role_entry &r = roles_[name.role];
    if (r.as_is) {
        out.put(r.text);
        return;
    }
    char tail[12];  // "#", the number's digits, ">"
    std::size_t n = sizeof(tail);
    tail[--n] = '>';
    if (name.number > 1 || name.role != marker) {
        for (std::uint32_t v = name.number; v; v /= 10) tail[--n] = static_cast<char>('0' + v % 10);
        tail[--n] = '#';
    }
    out.put('<');
    out.put(r.text);
    out.put(std::string_view(tail + n, sizeof(tail) - n));
}

}  // namespace qsp_transcript
