// What the probe plugin's tests share: a clean `moxtally`, harness and
// current test per test, loading the plugin through the host, finding the
// plugin's state through the host's inspection calls, and expected files.
#ifndef QSP_PROBE_FIXTURE_HPP
#define QSP_PROBE_FIXTURE_HPP

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected.hpp"
#include "quillstone_probe.h"
#include "test.h"
#include "trelm.h"
#include "trelm_testing.h"

namespace qsp {

// The plugin's name for itself: its registrations and reports carry it.
inline const char *const plugin_source = QSP_INTERCEPTOR_NAME;

struct report {
    std::string file;
    int line;
    std::string function;
    int lock;
    int fatal;
    std::string message;
};

inline bool operator==(const report &a, const report &b) {
    return a.file == b.file && a.line == b.line && a.function == b.function && a.lock == b.lock &&
           a.fatal == b.fatal && a.message == b.message;
}

inline void PrintTo(const report &r, std::ostream *os) {
    *os << r.file << ":" << r.line << ": " << r.function << "(" << r.lock << ", " << r.fatal
        << "): " << r.message;
}

// Everything the harness received since the test began.
std::vector<report> reports();
// The messages alone, for tests that care about what, not where.
std::vector<std::string> report_messages();

// The state record the plugin registered on `conf` (the opaque value of its
// on_conf_destroy interceptor), or null.
void *record_of(const trelm_conf_t *conf);
// The record's private configuration: the oldest live copy of `conf`, which
// the plugin takes while loading, before any copy the test makes.
trelm_conf_t *private_of(const trelm_conf_t *conf);
// The marker the plugin's conf_init handed the host.
void *marker_of(const trelm_conf_t *conf);
// The hook kinds the host knows for a configuration, from its table: the
// plugin registers one of each.
std::vector<trelm_hook_t> probe_conf_hooks();
// Expects each hook kind the host knows for `object` (a configuration or a
// client; the plugin registers every one) to hold exactly one interceptor
// there, named as the plugin names itself, with `record` as its opaque
// value.
void expect_probe_hooks(const trelm_conf_t *object, void *record);
void expect_probe_hooks(const trelm_t *object, void *record);

// The value of `name` in `conf`, as the host reads it.
std::string value_of(const trelm_conf_t *conf, const char *name);

class probe_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the plugin into `conf`, failing the test if the host refuses.
    static void load(trelm_conf_t *conf);
    // A new configuration with the plugin loaded.
    static trelm_conf_t *loaded_conf();
    // Sets a property through the host, returning its result.
    static trelm_conf_res_t set(trelm_conf_t *conf, const char *name, const char *value);

    struct test current_ {};
};

// Releases the texts the plugin published and zeroes the record.
void moxtally_reset();

}  // namespace qsp

#endif
