// The names given to the addresses of one transcript, and what tells
// them: a table keyed by each address's value, so that a lookup costs the
// same however many addresses a transcript names, and an address that is
// released is taken out of it.
#ifndef QSP_TRANSCRIPT_ROLES_HPP
#define QSP_TRANSCRIPT_ROLES_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sink.hpp"

namespace qsp_transcript {

// A table from a 64-bit key to a value, by open addressing: no node per
// entry, and an entry erased leaves no mark behind (the ones after it move
// back), so that a table whose entries come and go stays the size of what
// it holds.
template <class V>
class key_table {
public:
    V *find(std::uint64_t key) {
        if (slots_.empty()) return nullptr;
        slot *const s = slots_.data();
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            if (!s[i].used) return nullptr;
            if (s[i].key == key) return &s[i].value;
        }
    }
    const V *find(std::uint64_t key) const { return const_cast<key_table *>(this)->find(key); }
    // The value of `key`, made (as V{}) when there is none.
    V &at(std::uint64_t key) {
        if ((count_ + 1) * 2 > slots_.size()) grow();  // at most half full: few probes
        std::size_t i = home(key);
        for (; slots_[i].used; i = (i + 1) & mask())
            if (slots_[i].key == key) return slots_[i].value;
        slots_[i] = {key, V{}, true};
        count_++;
        return slots_[i].value;
    }
    void erase(std::uint64_t key) {
        if (slots_.empty()) return;
        std::size_t i = home(key);
        for (; slots_[i].key != key || !slots_[i].used; i = (i + 1) & mask())
            if (!slots_[i].used) return;
        // The entries after it that would no longer be found move back.
        for (std::size_t j = (i + 1) & mask(); slots_[j].used; j = (j + 1) & mask()) {
            std::size_t h = home(slots_[j].key);
            if (((j - h) & mask()) >= ((j - i) & mask())) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].used = false;
        count_--;
    }
    std::size_t size() const { return count_; }

private:
    struct slot {
        std::uint64_t key;
        V value;
        bool used;
    };
    std::size_t mask() const { return mask_; }
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 32) & mask_;
    }
    void grow() {
        std::vector<slot> old(slots_.empty() ? 16 : slots_.size() * 2, slot{0, V{}, false});
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        count_ = 0;
        for (const slot &s : old)
            if (s.used) at(s.key) = s.value;
    }
    std::vector<slot> slots_;
    std::size_t mask_ = 0;  // the slots' count less one, a power of two's
    std::size_t count_ = 0;
};

// An address as a line holds it: its text and, when it is written as %p
// writes one (no leading zero) with no more than most_key_digits hex
// digits, a key that is the same for the same address and differs for
// any other: the digits' values packed four bits each (the first eight in
// the low half of each byte, the rest in the high half) and their count
// above them, so that bit 63 is never set.
// (No member initialisers: a line's parts are held in an array that the
// match fills, not cleared first; a brace-made one has zeros for those left out.)
inline constexpr std::size_t most_key_digits = 14;
struct address_text {
    std::string_view text;
    std::uint64_t value;  // the key
    bool has_value;
};
// `text` as an address with no value.
inline address_text text_only(std::string_view text) { return {text, 0, false}; }
// `text` ("0x" and lower-case hex digits, or any other) as an address.
address_text address_of(std::string_view text);

// A name: a role's, numbered ("<record#2>"; the first marker "<marker>"),
// or a text given as it is; kept as it is shown when it is short, as the
// plugin's roles' names are, so that showing it again is a copy.
struct role_name {
    std::uint32_t role = 0;         // in the roles' table
    std::uint32_t number = 0;       // 0 for a text given as it is
    std::uint8_t length = 0;        // of `shown`; 0 when it is longer
    char shown[sink::padded_room];  // its text, with room after it
};

// The names given to the addresses of one transcript: "<conf#1>",
// "<record#2>", "<private#1>", "<client#1>", "<marker>", numbered per role
// in the order they first appear. Read in the order it was written, a
// transcript also tells when an object is made and when it is gone (a
// record after its destroy line, with its configuration and private copy),
// so that an address given out again names the new object apart; read as
// separate streams it does not, and each address keeps one name.
// The roles the plugin's lines give, by their numbers in a roles' table.
inline constexpr const char *plugin_roles[] = {"conf", "record", "private", "client", "marker"};

class roles {
public:
    // The plugin's roles' numbers, and that of an address of other text.
    enum : std::uint32_t { conf, record, copy, client, marker, address };

    explicit roles(bool in_order = true);

    // The name of `address` where it plays `role`; `created` when the line
    // is where the object comes into being, so that a reused address gets
    // a name of its own. "(nil)" has none.
    // The name is the table's until the table is next changed.
    const role_name *name(const address_text &address, std::uint32_t role, bool created) {
        // Most often an address named before, seen again.
        if (address.has_value && !created)
            if (entry *e = names_.find(address.value)) return &e->name;
        return name_new(address, role, created);
    }
    // Names `address` ahead of the text as `given` (e.g. "<record#1>"):
    // the object the caller knows it to be, kept through its creation line.
    void give(const std::string &address, const std::string &given);
    // The next name of `role`, as name() would give it.
    std::string next(const std::string &role);
    // The name of an address seen before and not released.
    const role_name *known(const address_text &address) const {
        if (!address.has_value) return known_other(address);
        const entry *e = names_.find(address.value);
        return e ? &e->name : nullptr;
    }
    // The record is gone, and what it held with it.
    void release_record(const address_text &record);
    // What a record's creation line tied to it: its configuration and copy.
    void tie(const address_text &record, const address_text &conf, const address_text &copy);
    // Addresses in lines the plugin does not print, not seen before, are
    // named too ("<address#1>", ...), so that nothing of a run's own stays.
    void name_every_address() { every_ = true; }
    bool names_every_address() const { return every_; }

    // `name` written out.
    void append(const role_name &name, sink &out) const {
        if (name.length)
            out.put_padded(name.shown, name.length);
        else
            append_long(name, out);
    }
    // Names held now: those of addresses not released.
    std::size_t held() const { return names_.size(); }

private:
    struct role_entry {
        std::string text;  // the role, or a text given as it is
        std::uint32_t given = 0;
        bool as_is = false;
        role_name last{};  // the name given last
    };
    struct entry {
        role_name name;
        bool ahead = false;  // given ahead, its creation line to come
    };
    struct tied {
        std::uint64_t conf = 0, copy = 0;
    };
    // The key of an address: its value, when it has one; any other text
    // gets a key of its own, above every such value.
    std::uint64_t key(const address_text &address) {
        return address.has_value ? address.value : key_other(address);
    }
    const role_name *name_new(const address_text &address, std::uint32_t role, bool created);
    std::uint64_t key_other(const address_text &address);
    const role_name *known_other(const address_text &address) const;
    void append_long(const role_name &name, sink &out) const;
    role_name next_of(std::uint32_t role);
    // The name numbered `number` of `role`.
    role_name spelt(std::uint32_t role, std::uint32_t number) const;
    std::uint32_t role_of(const std::string &role);

    bool in_order_;
    bool every_ = false;
    std::vector<role_entry> roles_;
    key_table<entry> names_;
    key_table<tied> ties_;
    std::unordered_map<std::string, std::uint64_t> other_keys_;
};

}  // namespace qsp_transcript

#endif
