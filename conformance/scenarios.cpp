// The scenarios, one for each promise, made of the steps that check it.
#include "scenarios.hpp"

#include <climits>
#include <cstdint>
#include <map>

namespace qspc {

// External linkage comes from the extern declaration in the header; without it a const array here
// would be private to its file.
const char *const filter_prefixes[2] = {"plugin.library.paths", "quillstone_probe."};

// rfind with position 0 can match only at the very start, so this is a prefix test:
// "quillstone_probe.config1" is filtered, "my.quillstone_probe.x" is not.
bool filtered(const std::string &name) {
    for (const char *prefix : filter_prefixes)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// Both sides of the filter are covered: filtered() is false for the first three names and true for
// the last two.
const std::vector<std::string> read_names = {"session.timeout.ms", "socket.timeout.ms", "client.id",
                                             "plugin.library.paths", "quillstone_probe.config1"};

namespace {

// The values a narrowing, a change of sign or a pass through a float or a
// double would change: 0, +-1, 2^24 + 1, 2^31 - 1, 2^53 + 1 and the ends
// of the type.
const std::int32_t int32_values[] = {0, 1, -1, 16777217, INT32_MAX, INT32_MIN};
// Indexed directly by the event number, so this array sets how many events there are; the 32-bit
// array is shorter and is gone round again.
const std::int64_t int64_values[] = {
    0, 1, -1, 16777217, INT32_MAX, 9007199254740993LL, INT64_MIN, INT64_MAX};
constexpr int event_cnt = sizeof(int64_values) / sizeof(int64_values[0]);

// Event i: each field takes each value of its type once at least.
qsp_event event_values(int i) {
    // The shift by 3 keeps err and partition different in every event, so a swap of the two would
    // show. Event 4 has err INT32_MAX, partition 1 and offset INT32_MAX; event 7 wraps round to
    // err 1, partition INT32_MAX and offset INT64_MAX. The index i must stay below event_cnt.
    return {static_cast<trelm_resp_err_t>(int32_values[i % 6]), int32_values[(i + 3) % 6],
            int64_values[i]};
}

// The same values as property texts, for what is set and published.
const char *const text_values[] = {"0",
                                   "1",
                                   "-1",
                                   "16777217",
                                   "2147483647",
                                   "-2147483648",
                                   "9007199254740993",
                                   "9223372036854775807",
                                   "-9223372036854775808"};
constexpr int text_value_cnt = sizeof(text_values) / sizeof(text_values[0]);

// Every byte from 1 to 255, in order.
std::string every_byte() {
    std::string text;
    // The counter is an int because an unsigned char could never exceed 255 and the loop would not
    // end.
    for (int c = 1; c <= 255; c++) text += static_cast<char>(c);
    return text;
}

// The fields not given here keep the defaults of step; the methods of plan fill in those their
// kind of step uses.
step of(act what, on target = on::conf) {
    step st;
    st.what = what;
    st.target = target;
    return st;
}

// A scenario written as it runs: each call one step.
struct plan {
    scenario s;
    // Stays as it is until assigned again, so a scenario with several lifecycles sets it before
    // each begin(). Left at 0, it keeps the lifecycle number out of the step's description.
    int round = 0;
    // Follows the plan as it is written, not as it runs: true from just after a load() to the next
    // begin().
    bool loaded = false;

    // Every step goes through here, which is where it gets its lifecycle number and its after_load
    // mark; values put in those two fields beforehand are overwritten. Returns the plan itself so
    // that calls can be chained.
    plan &add(step st) {
        st.round = round;
        st.after_load = loaded;
        s.steps.push_back(std::move(st));
        return *this;
    }
    plan &begin() {
        // Cleared before the step is added, since a new configuration does not hold the plugin
        // even when the previous lifecycle loaded it.
        loaded = false;
        return add(of(act::begin));
    }
    plan &set(const std::string &name, const std::string &value, on target = on::conf) {
        step st = of(act::set, target);
        st.name = name;
        st.value = value;
        return add(st);
    }
    plan &load() {
        add(of(act::load));
        // Set only after the load step is added, so the load itself is marked as before the load
        // and the steps that follow as after it.
        loaded = true;
        return *this;
    }
    // Leaves `loaded` alone, so a set on the copy of a loaded configuration also counts as after
    // the load. An empty filter means a plain copy.
    plan &copy(std::vector<std::string> filter = {}) {
        step st = of(act::copy);
        st.filter = std::move(filter);
        return add(st);
    }
    plan &create(on target = on::conf) { return add(of(act::create, target)); }
    // Without `asked` the event's values are all zero. The target names the client by the
    // configuration it was made from, so a create on the same target has to come earlier in the
    // plan.
    plan &event(act what, on target, qsp_event asked = {}) {
        step st = of(what, target);
        st.asked = asked;
        return add(st);
    }
    plan &destroy(on target = on::conf) { return add(of(act::destroy, target)); }
    plan &read_private(on target = on::conf) { return add(of(act::read_private, target)); }
    plan &memory(lifecycle_kind kind) {
        step st = of(act::memory);
        st.kind = kind;
        return add(st);
    }
    // A producer made from the configuration and a consumer from its copy,
    // which consumes what the producer sent.
    plan &two_clients() { return copy().create(on::conf).create(on::copy); }
    // A message the producer sent, and its acknowledgement.
    plan &sent(qsp_event asked = {}) {
        // Both steps carry the same values, so the acknowledgement belongs to the message just
        // sent.
        return event(act::send, on::conf, asked).event(act::acknowledge, on::conf, asked);
    }
};

// Gives a plan with a word and no steps, at round 0 and before any load.
plan named(const char *word) {
    plan p;
    p.s.word = word;
    return p;
}

// Every kind of step once, in the order a program does them.
plan &whole_lifecycle(plan &p) {
    // Of the plugin's own names one is accepted and one is the name it refuses. The producer is
    // destroyed before the consumer, each together with its configuration.
    p.begin()
        .set("session.timeout.ms", "6000")
        .load()
        .set("socket.timeout.ms", "7000")
        .set("quillstone_probe.config1", "one")
        .set("quillstone_probe.bad", "x")
        .two_clients()
        .event(act::send, on::conf)
        .event(act::acknowledge, on::conf)
        .event(act::consume, on::copy)
        .event(act::commit, on::copy)
        .destroy(on::conf)
        .destroy(on::copy);
    return p;
}

std::vector<scenario> make_scenarios() {
    // Plans are built in place at the back of this vector. A push_back may move them all, so a
    // reference to a plan, such as `dup` or `published`, holds only until the next scenario is
    // added.
    std::vector<plan> all;
    all.push_back(named("load"));
    all.back().begin().set("session.timeout.ms", "6000").load();

    all.push_back(named("on_new"));
    all.back().begin().load().create();
    all.push_back(named("on_conf_set"));
    all.back().begin().load().set("socket.timeout.ms", "7000");
    all.push_back(named("on_conf_dup"));
    all.back().begin().load().copy();
    all.push_back(named("on_conf_destroy"));
    all.back().begin().load().destroy();

    // Before the load, after it, again, and the plugin's own names, the
    // one it refuses among them.
    all.push_back(named("set_first"));
    all.back()
        .begin()
        .set("session.timeout.ms", "6000")
        .set("quillstone_probe.config1", "before")
        .load()
        .set("session.timeout.ms", "6100")
        .set("socket.timeout.ms", "7000")
        .set("quillstone_probe.config1", "one")
        .set("quillstone_probe.config1", "two")
        .set("quillstone_probe.config2", "three")
        .set("quillstone_probe.bad", "x");
    all.push_back(named("unknown"));
    // A property of the whole scenario, not of a step. The sets below all use names outside the
    // plugin's prefixes, and session.timeout.ms comes twice with different values, so that a
    // repeated set is seen too.
    all.back().s.own_set_hook = true;
    all.back()
        .begin()
        .load()
        .set("session.timeout.ms", "6100")
        .set("socket.timeout.ms", "7000")
        .set("client.id", "quillstone_conformance")
        .set("session.timeout.ms", "6200");
    all.push_back(named("refused"));
    all.back().begin().load().set("quillstone_probe.bad", "x");

    // A name the filter leaves out, stored by a host that stores any name.
    all.push_back(named("filter"));
    all.back()
        .begin()
        .set("session.timeout.ms", "6000")
        .set("client.id", "quillstone_conformance")
        .set("quillstone_probe.config1", "before")
        .load()
        .read_private()
        .copy()
        .read_private(on::copy);
    // A plain copy, and one with a filter of its own.
    plan &dup = (all.push_back(named("dup_once")), all.back());
    // Numbered from 1 because there are two lifecycles; their steps would otherwise have the same
    // descriptions.
    dup.round = 1;
    dup.begin().load().copy();
    dup.round = 2;
    dup.begin().load().copy({"quillstone_conformance."});
    all.push_back(named("new_once"));
    all.back().begin().load().create();

    all.push_back(named("on_send"));
    all.back()
        .begin()
        .load()
        .create()
        .event(act::send, on::conf)
        .event(act::send, on::conf, {TRELM_RESP_ERR_NO_ERROR, 1, 0});
    all.push_back(named("on_acknowledgement"));
    all.back().begin().load().create().event(act::send, on::conf).event(act::acknowledge, on::conf);
    // A message is there to consume once it is sent and acknowledged.
    all.push_back(named("on_consume"));
    all.back().begin().load().two_clients().sent().event(act::consume, on::copy);
    all.push_back(named("on_commit"));
    all.back()
        .begin()
        .load()
        .two_clients()
        .sent()
        .event(act::consume, on::copy)
        .event(act::commit, on::copy);
    all.push_back(named("on_destroy"));
    all.back().begin().load().create().destroy();

    all.push_back(named("acknowledgement_values"));
    all.back().begin().load().create();
    // All the events run on one producer in a single lifecycle, each send followed at once by its
    // acknowledgement.
    for (int i = 0; i < event_cnt; i++)
        all.back()
            .event(act::send, on::conf, event_values(i))
            .event(act::acknowledge, on::conf, event_values(i));
    all.push_back(named("consume_values"));
    all.back().begin().load().two_clients();
    for (int i = 0; i < event_cnt; i++)
        all.back().sent(event_values(i)).event(act::consume, on::copy, event_values(i));
    all.push_back(named("commit_values"));
    // Only the copy gets a client, as a commit needs the consumer and no message has to be sent
    // for it.
    all.back().begin().load().copy().create(on::copy);
    for (int i = 0; i < event_cnt; i++) all.back().event(act::commit, on::copy, event_values(i));

    // Both clients, then a configuration that never had one.
    plan &destroy = (all.push_back(named("destroy")), all.back());
    destroy.round = 1;
    destroy.begin().load().two_clients().destroy(on::conf).destroy(on::copy);
    destroy.round = 2;
    destroy.begin().load().destroy();

    all.push_back(named("due"));
    whole_lifecycle(all.back());

    // One lifecycle per value: set before the load, first after it, or
    // again; then a copy, set again on the copy.
    plan &published = (all.push_back(named("published")), all.back());
    // With i = 0 session.timeout.ms is set to 0 before the load and socket.timeout.ms to 1 for the
    // first time after it. With i = 1 both are set before the load, to 1 and -1, and
    // session.timeout.ms is set again to -1 after it. The last value takes the first one as its
    // `other`.
    for (int i = 0; i < text_value_cnt; i++) {
        published.round = i + 1;
        const char *value = text_values[i], *other = text_values[(i + 1) % text_value_cnt];
        published.begin().set("session.timeout.ms", value);
        if (i % 2) published.set("socket.timeout.ms", other);
        published.load();
        if (i % 2)
            published.set("session.timeout.ms", other);
        else
            published.set("socket.timeout.ms", other);
        published
            .set("quillstone_probe.config1",
                 i == 0 ? every_byte() : "config1 of lifecycle " + std::to_string(i + 1))
            .set("quillstone_probe.config2", "first")
            .set("quillstone_probe.config2", "config2 of lifecycle " + std::to_string(i + 1))
            .create()
            .destroy();
    }
    // The lifecycle after the nine values, so number 10. The sets on the copy come after copy(),
    // and one changes a value the copy already has while the other adds a name.
    published.round = text_value_cnt + 1;
    published.begin()
        .set("session.timeout.ms", "6000")
        .load()
        .set("socket.timeout.ms", "7000")
        .set("quillstone_probe.config1", "one")
        .copy()
        .set("session.timeout.ms", "6100", on::copy)
        .set("quillstone_probe.config2", "two", on::copy)
        .create(on::conf)
        .create(on::copy)
        .destroy(on::conf)
        .destroy(on::copy);

    // Each memory step stands for a whole lifecycle, so there is no begin, load or destroy here.
    // The rounds start again at 1 for each kind: 10 to warm up and 4 measured make 14 steps a
    // kind, 56 in all, and only kind and round together tell a step apart.
    plan &release = (all.push_back(named("release")), all.back());
    for (lifecycle_kind kind : {lifecycle_kind::conf_alone, lifecycle_kind::with_plugin,
                                lifecycle_kind::copied, lifecycle_kind::with_client})
        for (int r = 1; r <= warm_up_rounds + measured_rounds; r++) {
            release.round = r;
            release.memory(kind);
        }

    all.push_back(named("streams"));
    all.back().s.watch_streams = true;
    whole_lifecycle(all.back());

    std::vector<scenario> out;
    out.reserve(all.size());
    // Only the scenario is kept; the round and loaded marks have already been copied into its
    // steps.
    for (plan &p : all) out.push_back(std::move(p.s));
    return out;
}

// A value as a line can show it: short printable text as it is, anything
// else by its length.
std::string shown_value(const std::string &value) {
    // Over 32 bytes the length is shown even for printable text. The value from every_byte()
    // therefore reads "a value of 255 bytes", while "config2 of lifecycle 1" is shown as it is. An
    // empty value passes as plain and shows as nothing.
    bool plain = value.size() <= 32;
    for (unsigned char c : value) plain &= c >= 0x20 && c < 0x7f;
    return plain ? value : "a value of " + std::to_string(value.size()) + " bytes";
}

}  // namespace

const scenario *scenario_named(const std::string &word) {
    // Built at the first call and never changed afterwards, so the pointers handed out stay valid
    // while the process runs normally.
    static const std::vector<scenario> all = make_scenarios();
    for (const scenario &s : all)
        if (s.word == word) return &s;
    return nullptr;
}

std::string describe(lifecycle_kind kind) {
    switch (kind) {
    case lifecycle_kind::conf_alone: return "a configuration alone";
    case lifecycle_kind::with_plugin: return "a configuration with the plugin loaded";
    case lifecycle_kind::copied: return "such a configuration and its copy";
    case lifecycle_kind::with_client: return "a client made from such a configuration";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// Two steps of a scenario may read the same, as two sends to one partition do. For clients and
// destroys "the first" means the first configuration, not the first in time.
std::string describe(const step &s) {
    bool copy = s.target == on::copy;
    const qsp_event &e = s.asked;
    std::string p = std::to_string(e.partition), text;
    switch (s.what) {
    case act::begin: text = "the making of the configuration"; break;
    case act::set:
        // Being on the copy is named ahead of being before the load, and a set on the first
        // configuration after the load gets no remark, that being the usual case.
        text = "the set of " + s.name + " to " + shown_value(s.value) +
               (copy           ? " on the copy"
                : s.after_load ? ""
                               : " before the load");
        break;
    case act::load: text = "the load"; break;
    case act::copy: text = "the copy"; break;
    case act::create: text = copy ? "the creation from the copy" : "the first creation"; break;
    case act::send: text = "the send to partition " + p; break;
    case act::acknowledge:
        text = "the acknowledgement with err " + std::to_string(e.err) + ", partition " + p;
        break;
    case act::consume:
        text = "the consume at partition " + p + " @ " + std::to_string(e.offset);
        break;
    case act::commit: text = "the commit with err " + std::to_string(e.err); break;
    case act::destroy: text = copy ? "the destroy of the copy" : "the first destroy"; break;
    case act::read_private:
        text = copy ? "the reading of the copy's private copy" : "the reading of the private copy";
        break;
    // Returns at once because the lifecycle number is already in the text; the common ending would
    // add it again.
    case act::memory: return "lifecycle " + std::to_string(s.round) + " of " + describe(s.kind);
    }
    // A set of socket.timeout.ms to 7000 after the load reads "the set of socket.timeout.ms to
    // 7000" in round 0, and has " of lifecycle 2" added in round 2.
    return s.round ? text + " of lifecycle " + std::to_string(s.round) : text;
}

}  // namespace qspc
