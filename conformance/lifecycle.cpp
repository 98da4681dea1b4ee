// The lifecycle, run in a process of its own: each step of the plan done
// through the contract and the host adapter, with a record of what the
// program set, asked and got back, beside what the plugin printed.
//
// The report registers hooks of its own, through the contract's calls and
// after the plugin's, on the configuration and on its copy: on_conf_set
// reads the property being set through the adapter, to see whether the
// host applied it before asking; on_new takes what the plugin published
// into `moxtally` at once, so that nothing a second on_new publishes
// overwrites it unreleased; on_conf_dup registers both on the copy.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "capture.hpp"
#include "lifecycle.hpp"
#include "quillstone_probe.h"
#include "supervise.hpp"
#include "test.h"
#include "trelm.h"

namespace qspc {

namespace {

const qsp_event none{TRELM_RESP_ERR_NO_ERROR, 0, 0};
constexpr trelm_resp_err_t err_min = static_cast<trelm_resp_err_t>(INT32_MIN);
constexpr trelm_resp_err_t err_max = static_cast<trelm_resp_err_t>(INT32_MAX);

}  // namespace

const step plan[] = {
    {act::set, on::conf, "session.timeout.ms", "6000", none},
    {act::set, on::conf, "group.id", "quillstone_conformance", none},
    // A name the filter leaves out, stored by a host that stores any name.
    {act::set, on::conf, "quillstone_probe.config1", "before", none},
    {act::load, on::conf, nullptr, nullptr, none},
    {act::read_private, on::conf, nullptr, nullptr, none},
    {act::set, on::conf, "socket.timeout.ms", "7000", none},
    {act::set, on::conf, "quillstone_probe.bad", "x", none},
    {act::set, on::conf, "quillstone_probe.config1", "one", none},
    {act::set, on::conf, "quillstone_probe.config2", "two", none},
    {act::set, on::conf, "quillstone_probe.config2", "three", none},
    {act::copy, on::conf, nullptr, nullptr, none},
    {act::read_private, on::copy, nullptr, nullptr, none},
    // Set again: the copy holds it already.
    {act::set, on::copy, "session.timeout.ms", "6100", none},
    {act::create, on::conf, nullptr, nullptr, none},
    {act::create, on::copy, nullptr, nullptr, none},
    // Each event once plainly, then at the extremes of what the plugin
    // prints; a host delivers what it can.
    {act::send, on::conf, nullptr, nullptr, none},
    {act::acknowledge, on::conf, nullptr, nullptr, none},
    {act::send, on::conf, nullptr, nullptr, {err_min, INT32_MIN, INT64_MIN}},
    {act::acknowledge, on::conf, nullptr, nullptr, {err_min, INT32_MIN, INT64_MIN}},
    {act::send, on::conf, nullptr, nullptr, {err_max, INT32_MAX, INT64_MAX}},
    {act::acknowledge, on::conf, nullptr, nullptr, {err_max, INT32_MAX, INT64_MAX}},
    {act::consume, on::copy, nullptr, nullptr, none},
    {act::consume, on::copy, nullptr, nullptr, {TRELM_RESP_ERR_NO_ERROR, INT32_MIN, INT64_MIN}},
    {act::consume, on::copy, nullptr, nullptr, {TRELM_RESP_ERR_NO_ERROR, INT32_MAX, INT64_MAX}},
    {act::commit, on::copy, nullptr, nullptr, none},
    {act::commit, on::copy, nullptr, nullptr, {err_min, 0, 0}},
    {act::commit, on::copy, nullptr, nullptr, {err_max, 0, 0}},
    {act::destroy, on::conf, nullptr, nullptr, none},
    {act::destroy, on::copy, nullptr, nullptr, none},
    {act::end, on::conf, nullptr, nullptr, none},
};
const std::size_t plan_cnt = sizeof(plan) / sizeof(plan[0]);

const char *const filter_prefixes[] = {"plugin.library.paths", "quillstone_probe."};
const std::size_t filter_prefix_cnt = sizeof(filter_prefixes) / sizeof(filter_prefixes[0]);

bool filtered(const std::string &name) {
    for (const char *prefix : filter_prefixes)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

const char *const read_names[] = {"session.timeout.ms", "socket.timeout.ms", "group.id",
                                  "plugin.library.paths", "quillstone_probe.config1"};
const std::size_t read_name_cnt = sizeof(read_names) / sizeof(read_names[0]);

act act_of(const std::string &hook) {
    static const std::map<std::string, act> acts = {
        {"on_new", act::create},      {"on_conf_set", act::set},
        {"on_conf_dup", act::copy},   {"on_conf_destroy", act::destroy},
        {"on_send", act::send},       {"on_acknowledgement", act::acknowledge},
        {"on_consume", act::consume}, {"on_commit", act::commit},
        {"on_destroy", act::destroy}};
    auto found = acts.find(hook);
    return found == acts.end() ? act::end : found->second;
}

std::string describe(std::size_t idx) {
    const step &s = plan[idx];
    bool copy = s.target == on::copy;
    const qsp_event &e = s.asked;
    std::string p = std::to_string(e.partition);
    switch (s.what) {
    case act::set: {
        std::size_t load = 0;
        while (plan[load].what != act::load) load++;
        return std::string("the set of ") + s.name + " to " + s.value +
               (idx < load ? " before the load"
                : copy     ? " on the copy"
                           : "");
    }
    case act::load: return "the load";
    case act::read_private:
        return copy ? "the reading of the copy's private copy" : "the reading of the private copy";
    case act::copy: return "the copy";
    case act::create: return copy ? "the creation from the copy" : "the first creation";
    case act::send: return "the send to partition " + p;
    case act::acknowledge:
        return "the acknowledgement with err " + std::to_string(e.err) + ", partition " + p;
    case act::consume: return "the consume at partition " + p + " @ " + std::to_string(e.offset);
    case act::commit: return "the commit with err " + std::to_string(e.err);
    case act::destroy: return copy ? "the second destroy" : "the first destroy";
    case act::end: return "the end";
    }
    return "";
}

namespace {

const char *const own_name = "quillstone_conformance";

std::string ptr(const void *p) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

// A property's value through the adapter, as a record field.
std::string reading(const trelm_conf_t *conf, const char *name) {
    long len = qsp_host_conf_get(conf, name, nullptr, 0);
    if (len < 0) return reading_field(false, "");
    std::vector<char> value(static_cast<std::size_t>(len) + 1);
    if (qsp_host_conf_get(conf, name, value.data(), value.size()) != len)
        return reading_field(false, "");
    return reading_field(true, std::string(value.data(), static_cast<std::size_t>(len)));
}

// What the plugin published into `moxtally`, taken and released.
void collect() {
    char *const texts[] = {moxtally.session_timeout_ms, moxtally.socket_timeout_ms,
                           moxtally.config1, moxtally.config2};
    std::vector<std::string> fields{"published"};
    bool any = false;
    for (char *text : texts) {
        fields.push_back(reading_field(text != nullptr, text ? text : ""));
        any |= text != nullptr;
    }
    if (any) note(fields);
    moxtally_release_texts(&moxtally);
}

trelm_conf_res_t own_on_conf_set(trelm_conf_t *conf, const char *name, const char *val,
                                 char *errstr, size_t errstr_size, void *opaque) {
    (void)val;
    (void)errstr;
    (void)errstr_size;
    (void)opaque;
    note({"hook_set", ptr(conf), name, reading(conf, name)});
    return TRELM_CONF_UNKNOWN;
}

trelm_resp_err_t own_on_new(trelm_t *tl, const trelm_conf_t *conf, void *opaque, char *errstr,
                            size_t errstr_size) {
    (void)tl;
    (void)conf;
    (void)opaque;
    (void)errstr;
    (void)errstr_size;
    collect();
    return TRELM_RESP_ERR_NO_ERROR;
}

void own_refused(const char *hook, trelm_resp_err_t err) {
    if (err != TRELM_RESP_ERR_NO_ERROR) note({"own_refused", hook, std::to_string(err)});
}

void own_hooks(trelm_conf_t *conf) {
    own_refused("on_conf_set",
                trelm_conf_interceptor_add_on_conf_set(conf, own_name, own_on_conf_set, nullptr));
    own_refused("on_new", trelm_conf_interceptor_add_on_new(conf, own_name, own_on_new, nullptr));
}

trelm_resp_err_t own_on_conf_dup(trelm_conf_t *new_conf, const trelm_conf_t *old_conf,
                                 size_t filter_cnt, const char **filter, void *opaque) {
    (void)old_conf;
    (void)filter_cnt;
    (void)filter;
    (void)opaque;
    own_hooks(new_conf);
    return TRELM_RESP_ERR_NO_ERROR;
}

// Everything written to the file so far, read back: the plugin names its
// private copies in its traces.
std::string written() {
    std::fflush(stdout);
    return contents(1);
}

// The private copies the plugin made for `conf`, from its conf_init0 lines.
std::vector<trelm_conf_t *> private_copies(const trelm_conf_t *conf) {
    std::vector<trelm_conf_t *> found;
    for (const entry &e : entries_of(written())) {
        void *p = nullptr;
        if (!e.is_record && e.line.hook == "conf_init0" && e.line.conf == ptr(conf) &&
            std::sscanf(e.line.other.c_str(), "%p", &p) == 1 && p)
            found.push_back(static_cast<trelm_conf_t *>(p));
    }
    return found;
}

struct state {
    qsp_lifecycle lc{};
    bool sent = false;  // the last send happened
    std::size_t reports = 0;
};

void run_step(state &s, std::size_t idx, const char *plugin) {
    const step &st = plan[idx];
    trelm_conf_t *conf = s.lc.conf[static_cast<int>(st.target)];
    qsp_step host{static_cast<qsp_act>(st.what), static_cast<qsp_on>(st.target), st.name,
                  st.what == act::load ? plugin : st.value, st.asked};
    qsp_outcome out{};
    switch (st.what) {
    case act::set: {
        if (!conf) break;
        std::string before = reading(conf, st.name);
        qsp_lifecycle_do(&s.lc, &host, &out);
        note({"set", std::to_string(idx), before, std::to_string(out.answer), out.errstr,
              reading(conf, st.name)});
        break;
    }
    case act::load:
        qsp_lifecycle_do(&s.lc, &host, &out);
        note({"load", std::to_string(out.answer), out.errstr});
        if (out.answer == 0) {
            own_hooks(conf);
            own_refused("on_conf_dup", trelm_conf_interceptor_add_on_conf_dup(
                                           conf, own_name, own_on_conf_dup, nullptr));
        }
        break;
    case act::read_private:
        if (!conf) break;
        for (trelm_conf_t *copy : private_copies(conf))
            for (const char *name : read_names)
                note({"private", std::to_string(idx), ptr(copy), name, reading(copy, name),
                      reading(conf, name)});
        break;
    case act::copy: {
        qsp_lifecycle_do(&s.lc, &host, &out);
        trelm_conf_t *copy = s.lc.conf[QSP_ON_COPY];
        note({"role", "copy", copy ? ptr(copy) : ""});
        break;
    }
    case act::create: {
        if (!conf) break;
        qsp_lifecycle_do(&s.lc, &host, &out);
        // What on_new published, where the report's own on_new did not run.
        collect();
        trelm_t *tl = s.lc.client[static_cast<int>(st.target)];
        note({"client", std::to_string(idx), tl ? ptr(tl) : "", out.errstr});
        break;
    }
    case act::send:
    case act::acknowledge:
    case act::consume:
    case act::commit:
        if (!s.lc.client[static_cast<int>(st.target)] || (st.what == act::acknowledge && !s.sent)) {
            note({"event", std::to_string(idx), "skipped"});
            break;
        }
        qsp_lifecycle_do(&s.lc, &host, &out);
        if (st.what == act::send) s.sent = out.answer == 0;
        note({"event", std::to_string(idx), std::to_string(out.answer),
              std::to_string(out.event.err), std::to_string(out.event.partition),
              std::to_string(out.event.offset)});
        break;
    case act::destroy: qsp_lifecycle_do(&s.lc, &host, &out); break;
    case act::end: break;
    }
    struct test_report report;
    for (; test_report_get(s.reports, &report); s.reports++)
        note({"report", report.function, report.message});
}

}  // namespace

void lifecycle(const char *plugin) {
    // Every line whole in the file as soon as it is printed, whatever ends
    // the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    static struct test current = {"quillstone_conformance", 0};
    test_curr = &current;
    test_level = 2;
    // The report counts calls itself, per record: the plugin's own bounds
    // stay out of the way.
    moxtally.conf_init.max = INT_MAX;
    moxtally.on_new.max = INT_MAX;
    state s;
    bool made = qsp_lifecycle_begin(&s.lc) == 0;
    note({"role", "conf", made ? ptr(s.lc.conf[QSP_ON_CONF]) : ""});
    for (std::size_t idx = 0; idx < plan_cnt && made; idx++) {
        note({"step", std::to_string(idx)});
        run_step(s, idx, plugin);
    }
    moxtally_release_texts(&moxtally);
}

}  // namespace qspc
