// The probe plugin in a host that keeps its contract and nothing more: one
// lifecycle, run plainly and with each registration, each private copy and
// each copy refused in turn, and with registrations that take effect and
// answer an error all the same. Each run writes its steps and results on
// standard output between the plugin's lines, so that its expected file
// (tests/expected/contract/) reads as what happened; standard error holds
// the plugin's traces at level 3, and nothing at level 1. Every filter the
// plugin gives the host is part of the transcript.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.hpp"
#include "expected.hpp"
#include "lifecycle.h"
#include "pointer_roles.hpp"
#include "quillstone_probe.h"
#include "test.h"

// The host's header through the include folders alone: the given host's
// when that is this host installed, not the copy beside this file.
#include <contract_host.h>

struct moxtally moxtally;

namespace qsp {
namespace {

// The plugin's name for itself: its registrations and reports carry it.
const char *const plugin_source = QSP_INTERCEPTOR_NAME;

struct refusal_case {
    const char *label;
    const char *faults;  // what the host refuses (faults.h): "refuse:<call>@<nth>", ...
};

// The registrations of the configuration's hooks, each refused
// or taken-and-answered (`how`) the `nth` time.
#define QSP_EVERY_CONF_HOOK(how, nth)                                                  \
    how ":on_new@" nth "," how ":on_conf_set@" nth "," how ":on_conf_dup@" nth "," how \
        ":on_conf_destroy@" nth

// 1 is the call made while loading, 2 the one made while copying.
const refusal_case cases[] = {
    {"nothing_refused", ""},
    {"load_on_new", "refuse:on_new@1"},
    {"load_on_conf_set", "refuse:on_conf_set@1"},
    {"load_on_conf_dup", "refuse:on_conf_dup@1"},
    {"load_on_conf_destroy", "refuse:on_conf_destroy@1"},
    {"load_private_copy", "refuse:trelm_conf_dup_filter@1"},
    // Nothing will release the record then: it stays allocated.
    {"load_every_registration", QSP_EVERY_CONF_HOOK("refuse", "1")},
    // Every hook is in place whatever the answers: the record lives on
    // until its configuration is destroyed.
    {"load_every_registration_taken", QSP_EVERY_CONF_HOOK("take_and_answer", "1")},
    {"copy_on_new", "refuse:on_new@2"},
    {"copy_on_conf_set", "refuse:on_conf_set@2"},
    {"copy_on_conf_dup", "refuse:on_conf_dup@2"},
    {"copy_on_conf_destroy", "refuse:on_conf_destroy@2"},
    // The first copy is the program's, the second the copy's private one.
    {"copy_private_copy", "refuse:trelm_conf_dup_filter@3"},
    {"copy_every_registration_taken", QSP_EVERY_CONF_HOOK("take_and_answer", "2")},
    {"client_on_send", "refuse:on_send@1"},
    {"client_on_acknowledgement", "refuse:on_acknowledgement@1"},
    {"client_on_consume", "refuse:on_consume@1"},
    {"client_on_commit", "refuse:on_commit@1"},
    {"client_on_destroy", "refuse:on_destroy@1"},
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.label; }

std::string shown(const char *text) { return text ? text : "(null)"; }

const char *const role[] = {"conf", "copy"};

// The one lifecycle every case runs, the programs' own (lifecycle.h):
// properties before and after loading, a second plugin named later, a
// copy, a client from each, every event on the first client. Everything it
// makes lives until its end, so that no address is reused.
const qsp_event no_event{TRELM_RESP_ERR_NO_ERROR, 0, 0};
const qsp_step steps[] = {
    {QSP_SET, QSP_ON_CONF, "session.timeout.ms", "6000", no_event},
    {QSP_LOAD, QSP_ON_CONF, nullptr, QSP_PLUGIN_FILE, no_event},
    {QSP_SET, QSP_ON_CONF, "quillstone_probe.config1", "one", no_event},
    {QSP_SET, QSP_ON_CONF, "quillstone_probe.bad", "x", no_event},
    {QSP_SET, QSP_ON_CONF, "socket.timeout.ms", "7000", no_event},
    {QSP_SET, QSP_ON_CONF, "client.id", "probe", no_event},
    // Loaded into the configuration once, and never into a private copy.
    {QSP_SET, QSP_ON_CONF, "plugin.library.paths", QSP_ANNOUNCING_PLUGIN_FILE, no_event},
    {QSP_COPY, QSP_ON_CONF, nullptr, nullptr, no_event},
    {QSP_SET, QSP_ON_COPY, "quillstone_probe.config2", "two", no_event},
    {QSP_CREATE, QSP_ON_CONF, nullptr, nullptr, no_event},
    {QSP_CREATE, QSP_ON_COPY, nullptr, nullptr, no_event},
    {QSP_SEND, QSP_ON_CONF, nullptr, nullptr, {TRELM_RESP_ERR_NO_ERROR, 1, 0}},
    {QSP_ACKNOWLEDGE, QSP_ON_CONF, nullptr, nullptr, {static_cast<trelm_resp_err_t>(-105), 1, 0}},
    {QSP_CONSUME, QSP_ON_CONF, nullptr, nullptr, {TRELM_RESP_ERR_NO_ERROR, 2, 5}},
    {QSP_COMMIT, QSP_ON_CONF, nullptr, nullptr, no_event},
    {QSP_DESTROY, QSP_ON_CONF, nullptr, nullptr, no_event},
    {QSP_DESTROY, QSP_ON_COPY, nullptr, nullptr, no_event},
};

// What the lifecycle made, named in its transcript by these roles.
struct made_objects {
    trelm_conf_t *conf;
    trelm_t *client[2];
    void *marker;
    size_t copy_index;  // the copy's place among the configurations the host made
};

// Each step, and between them what it did: its answers, and what each
// creation published.
made_objects lifecycle() {
    made_objects m{};
    size_t live_before = trelm_conf_live_cnt();
    qsp_lifecycle lc;
    qsp_lifecycle_begin(&lc);
    m.conf = lc.conf[QSP_ON_CONF];
    for (const qsp_step &step : steps) {
        if (step.what == QSP_COPY) m.copy_index = trelm_conf_made_cnt();
        qsp_outcome out;
        qsp_lifecycle_do(&lc, &step, &out);
        std::string said = std::to_string(out.answer) + (out.errstr[0] ? ", " : "") + out.errstr;
        switch (step.what) {
        case QSP_SET:
            std::printf("# set %s %s = %s: %s\n", role[step.on], step.name, step.value,
                        said.c_str());
            break;
        case QSP_LOAD:
            std::printf("# load %s: %s\n", step.value, said.c_str());
            m.marker = trelm_conf_plugin_opaque(m.conf, 0);
            break;
        case QSP_COPY: std::printf("# copied\n"); break;
        case QSP_CREATE:
            m.client[step.on] = lc.client[step.on];
            std::printf("# client from %s: %s%s\n", role[step.on],
                        out.answer ? "refused: " : "created", out.errstr);
            // What it published is the program's: shown, released, and the
            // slots emptied for the next creation.
            std::printf(
                "# moxtally: session_timeout_ms %s, socket_timeout_ms %s, config1 %s, config2 %s\n",
                shown(moxtally.session_timeout_ms).c_str(),
                shown(moxtally.socket_timeout_ms).c_str(), shown(moxtally.config1).c_str(),
                shown(moxtally.config2).c_str());
            moxtally_release_texts(&moxtally);
            break;
        default: break;
        }
    }
    std::printf("# moxtally: conf_init.cnt %d, on_new.cnt %d; configurations alive: %zu\n",
                moxtally.conf_init.cnt, moxtally.on_new.cnt, trelm_conf_live_cnt() - live_before);
    return m;
}

// The roles of what the lifecycle made and of what the plugin made there:
// the other configurations are its private copies, in the order the host
// made them, and the opaque values of its registrations its records. (The
// host gives no configuration's address out twice in one run.)
pointer_roles roles_of(const made_objects &m) {
    pointer_roles roles;
    int privates = 0;
    for (size_t i = 0; i < trelm_conf_made_cnt(); i++)
        roles.name(trelm_conf_made(i),
                   i == 0 || i == m.copy_index ? "conf" : "private#" + std::to_string(++privates));
    roles.name(m.client[QSP_ON_CONF], "client");
    roles.name(m.client[QSP_ON_COPY], "client");
    roles.name(m.marker, "marker");
    std::vector<void *> records;
    struct trelm_registration r;
    for (size_t i = 0; trelm_registration_get(i, &r); i++) {
        if (std::string(r.name) != plugin_source) continue;
        bool known = false;
        for (void *seen : records) known |= seen == r.opaque;
        if (known) continue;
        records.push_back(r.opaque);
        roles.name(r.opaque, "record#" + std::to_string(records.size()));
    }
    return roles;
}

// The plugins' paths, which are the build's, as the names they stand for.
std::string without_paths(std::string text) {
    for (auto [path, name] : {std::pair{QSP_PLUGIN_FILE, "<quillstone_probe.so>"},
                              std::pair{QSP_ANNOUNCING_PLUGIN_FILE, "<plugin_announcing.so>"}})
        for (size_t pos; (pos = text.find(path)) != std::string::npos;)
            text.replace(pos, std::strlen(path), name);
    return text;
}

// The record whose destroy hook the host refused.
void *record_without_destroy_hook() {
    struct trelm_registration r;
    for (size_t i = 0; trelm_registration_get(i, &r); i++)
        if (std::string(r.hook) == "on_conf_destroy" && r.result != TRELM_RESP_ERR_NO_ERROR)
            return r.opaque;
    return nullptr;
}

// Every filter the host was given for a copy: its source, its count and
// its names, one line each.
std::string filters_given() {
    std::string text;
    struct trelm_filter f;
    for (size_t i = 0; trelm_filter_seen_get(i, &f); i++) {
        char head[64];
        std::snprintf(head, sizeof(head), "# filter for %p: %zu:", f.source, f.cnt);
        text += head;
        for (size_t n = 0; n < f.cnt && n < TRELM_FILTER_NAMES_MAX; n++)
            text += std::string(" \"") + f.names[n] + "\"";
        text += "\n";
    }
    return text;
}

// Records the plugin documents as unreleasable, kept reachable so that the
// memory checkers still report any other leak. A plain array: it outlives
// the static destructors that run before the checkers look.
void *volatile unreleasable[64]; /* written only, so never optimised away */
size_t unreleasable_cnt;

struct run_result {
    std::string out;
    std::string err;
};

class contract_host : public ::testing::TestWithParam<refusal_case> {
protected:
    void TearDown() override {
        trelm_faults(nullptr);
        trelm_host_reset();
    }

    // The lifecycle at `level`, its output with every pointer named by its
    // role and the reports the harness got appended to standard output.
    static run_result run(int level) {
        const refusal_case &c = GetParam();
        trelm_host_reset();
        test_reports_clear();
        moxtally = {};
        moxtally.conf_init.max = 2;
        moxtally.on_new.max = 2;
        test_level = level;
        struct test current = {"contract_host", 0};
        test_curr = &current;
        trelm_faults(c.faults);

        capture cap;
        made_objects made = lifecycle();
        output o = cap.stop();
        test_curr = nullptr;

        pointer_roles roles = roles_of(made);
        run_result r{roles.apply(without_paths(o.out)),
                     show_escapes(roles.apply(without_paths(o.err)))};
        struct test_report report;
        for (size_t i = 0; test_report_get(i, &report); i++) {
            EXPECT_STREQ(report.file, plugin_source);
            EXPECT_GT(report.line, 0);
            EXPECT_EQ(report.lock, 1);
            EXPECT_EQ(report.fatal, 1);
            EXPECT_STREQ(report.test, "contract_host");
            r.out += std::string("# report: ") + report.function + ": " + report.message + "\n";
            if (std::string(report.message).find("stays allocated") != std::string::npos)
                unreleasable[unreleasable_cnt++ % 64] = record_without_destroy_hook();
        }
        r.out += roles.apply(filters_given());
        return r;
    }
};

TEST_P(contract_host, keeps_the_lifecycle_whole) {
    run_result quiet = run(1);
    run_result traced = run(3);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, traced.out) << "standard output depends on the level";
    std::string transcript = "--- stdout\n" + traced.out + "--- stderr at level 3\n" + traced.err;
    std::string name = std::string("contract/") + GetParam().label + ".expected";
    EXPECT_EQ(transcript, expected_file(name, transcript));
}

// A fault the table does not have is a test's mistake, said at once.
TEST(faults, a_name_of_no_fault_stops_the_program) {
    EXPECT_DEATH(
        trelm_faults("refuse:on_new@1,no_such_fault"),
        "^contract host: no fault \"no_such_fault\" \\(tests/contract_host/faults.h\\)\n$");
    EXPECT_DEATH(trelm_faults("refuse:on_nothing@1"),
                 "^contract host: no fault \"refuse:on_nothing@1\"");
}

INSTANTIATE_TEST_SUITE_P(refusals, contract_host, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qsp
