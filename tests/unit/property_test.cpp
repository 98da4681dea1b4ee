// Property settings on a configuration carrying the plugin: what the host
// answers, the bytes of the error text, the trace at levels 2 and 3, and
// what reaches the plugin's private copy.
#include <cstring>
#include <optional>
#include <utility>

#include "capture.hpp"
#include "pointer_roles.hpp"
#include "probe_fixture.hpp"

namespace qsp {
namespace {

constexpr size_t errstr_buffer = 64;

// A trace message, and the lowest level that prints it.
struct trace {
    int level;
    std::string message;
};

struct property_case {
    const char *label;
    const char *name;
    const char *value;
    size_t errstr_size;
    trelm_conf_res_t result;    // the host's answer to the caller
    const char *errstr;         // the text the caller finds
    bool padded;                // zero bytes after the text up to the size (the refusal)
    std::vector<trace> traces;  // in the order they are printed
    bool mirrored;              // the name and value reached the private copy
    const char *private_value;  // its value there afterwards (null: the host has no such name)
    // The plugin passed the property on, so that the interceptor after it
    // runs. That one finds in errstr what the private copy wrote there: for
    // a mirrored name, the host's own answer (the private copy is the same
    // host's), cut to the caller's size; for any other, nothing.
    bool passed_on;
};

const char *const refusal = "on_conf_set failed deliberately";

// The first trace of every set, with its name and value quoted.
std::string traced(const char *name, const char *value) {
    return "on_conf_set(conf <conf#1>, \"" + std::string(name) + "\", \"" + value +
           "\"): <record#1>";
}

const trace good{2, traced("quillstone_probe.good", "x")};
const trace bad{2, traced("quillstone_probe.bad", "x")};

// One row a line or two, as a table reads.
// clang-format off
const property_case cases[] = {
    {"good", "quillstone_probe.good", "x", 64, TRELM_CONF_OK, "", false, {good}, false, nullptr,
     false},
    {"bad", "quillstone_probe.bad", "x", 64, TRELM_CONF_INVALID, refusal, true, {bad}, false,
     nullptr, false},
    {"bad_size_32", "quillstone_probe.bad", "x", 32, TRELM_CONF_INVALID, refusal, true, {bad},
     false, nullptr, false},
    {"bad_size_10", "quillstone_probe.bad", "x", 10, TRELM_CONF_INVALID, "on_conf_s", true, {bad},
     false, nullptr, false},
    {"bad_size_1", "quillstone_probe.bad", "x", 1, TRELM_CONF_INVALID, "", true, {bad}, false,
     nullptr, false},
    {"bad_size_0", "quillstone_probe.bad", "x", 0, TRELM_CONF_INVALID, nullptr, false, {bad},
     false, nullptr, false},
    {"config1", "quillstone_probe.config1", "v1", 64, TRELM_CONF_OK, "", false,
     {{2, traced("quillstone_probe.config1", "v1")},
      {2, "on_conf_set(conf <conf#1>, quillstone_probe.config1, v1): <record#1>"}}, false, nullptr,
     false},
    {"config1_null", "quillstone_probe.config1", nullptr, 64, TRELM_CONF_OK, "", false,
     {{2, traced("quillstone_probe.config1", "(null)")},
      {2, "on_conf_set(conf <conf#1>, quillstone_probe.config1, (null)): <record#1>"}}, false,
     nullptr, false},
    {"config2", "quillstone_probe.config2", "v2", 64, TRELM_CONF_OK, "", false,
     {{2, traced("quillstone_probe.config2", "v2")}}, false, nullptr, false},
    {"config2_null", "quillstone_probe.config2", nullptr, 64, TRELM_CONF_OK, "", false,
     {{2, traced("quillstone_probe.config2", "(null)")}}, false, nullptr, false},
    {"other_plugin_name", "quillstone_probe.other", "z", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"quillstone_probe.other\"", false,
     {{2, traced("quillstone_probe.other", "z")}}, true, nullptr, true},
    {"plugin_name_without_dot", "quillstone_probeX", "z", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"quillstone_probeX\"", false,
     {{2, traced("quillstone_probeX", "z")}}, true, nullptr, true},
    // The plugin's name is compared in its own case: in another, the name
    // is the host's, however it goes on.
    {"plugin_name_in_capitals", "QUILLSTONE_PROBE.good", "x", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"QUILLSTONE_PROBE.good\"", false,
     {{3, traced("QUILLSTONE_PROBE.good", "x")}}, true, nullptr, true},
    {"session_timeout", "session.timeout.ms", "6000", 64, TRELM_CONF_OK, "", false,
     {{2, traced("session.timeout.ms", "6000")}}, true, "6000", true},
    {"socket_timeout", "socket.timeout.ms", "7000", 64, TRELM_CONF_OK, "", false,
     {{2, traced("socket.timeout.ms", "7000")}}, true, "7000", true},
    {"session_timeout_refused_by_both", "session.timeout.ms", "soon", 64, TRELM_CONF_INVALID,
     "Invalid value \"soon\" for configuration property \"session.timeout.ms\": expected an "
     "integer from 1 to 3600000",
     false, {{2, traced("session.timeout.ms", "soon")}}, true, "45000", true},
    {"ordinary", "client.id", "cid", 64, TRELM_CONF_OK, "", false,
     {{3, traced("client.id", "cid")}}, true, "cid", true},
    {"ordinary_null", "client.id", nullptr, 64, TRELM_CONF_OK, "", false,
     {{3, traced("client.id", "(null)")}}, true, "trelm", true},
    // The plugin list is the host's alone: a private copy never loads it.
    {"plugin_list", "plugin.library.paths", "", 64, TRELM_CONF_OK, "", false,
     {{3, traced("plugin.library.paths", "")}}, false, nullptr, true},
    {"unknown_short", "x.y", "1", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"x.y\"", false, {{3, traced("x.y", "1")}}, true, nullptr,
     true},
    // The private copy's answer, cut to the caller's size, stays in errstr.
    {"unknown_size_10", "x.y", "1", 10, TRELM_CONF_UNKNOWN, "No such c", false,
     {{3, traced("x.y", "1")}}, true, nullptr, true},
    // Begins with the plugin's first letter, not with its name.
    {"unknown_q", "queue.size", "1", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"queue.size\"", false, {{3, traced("queue.size", "1")}},
     true, nullptr, true},
    {"unknown_ordinary", "no.such.name", "1", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"no.such.name\"", false,
     {{3, traced("no.such.name", "1")}}, true, nullptr, true},
    // Credentials: the value never appears in a trace.
    {"password", "sasl.password", "hunter2", 64, TRELM_CONF_OK, "", false,
     {{3, traced("sasl.password", "(redacted)")}}, true, "hunter2", true},
    {"key_suffix_any_case", "ssl.KEY", "hunter2", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"ssl.KEY\"", false,
     {{3, traced("ssl.KEY", "(redacted)")}}, true, nullptr, true},
    {"token_inside", "oauth.Token.value", "hunter2", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"oauth.Token.value\"", false,
     {{3, traced("oauth.Token.value", "(redacted)")}}, true, nullptr, true},
    {"secret_and_credential", "vault.credential.secret", "hunter2", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"vault.credential.secret\"", false,
     {{3, traced("vault.credential.secret", "(redacted)")}}, true, nullptr, true},
    {"key_store", "ssl.keystore.location", "/etc/ks", 64, TRELM_CONF_UNKNOWN,
     "No such configuration property: \"ssl.keystore.location\"", false,
     {{3, traced("ssl.keystore.location", "(redacted)")}}, true, nullptr, true},
};
// clang-format on

void PrintTo(const property_case &c, std::ostream *os) { *os << c.label; }

// The bytes the caller's buffer (filled with 'x' first) holds afterwards.
std::string expected_errstr(const property_case &c) {
    std::string bytes(errstr_buffer, 'x');
    if (c.errstr_size == 0) return bytes;
    std::string text = c.errstr;
    text = text.substr(0, std::min(text.size(), c.errstr_size - 1));
    size_t zeros = c.padded ? c.errstr_size - text.size() : 1;
    bytes.replace(0, text.size() + zeros, text + std::string(zeros, '\0'));
    return bytes;
}

// The trace lines that `level` prints.
std::string trace_lines(const std::vector<trace> &traces, int level) {
    std::string text;
    for (const trace &t : traces)
        if (t.level <= level)
            text += "\\033[36m[props                       /  0.000s] " + t.message + "\n\\033[0m";
    return text;
}

// Records what is set on the configuration it watches and passes it on.
struct spy {
    std::vector<std::pair<std::string, std::optional<std::string>>> seen;

    static trelm_conf_res_t on_conf_set(trelm_conf_t *, const char *name, const char *val, char *,
                                        size_t, void *opaque) {
        static_cast<spy *>(opaque)->seen.emplace_back(
            name, val ? std::optional<std::string>(val) : std::nullopt);
        return TRELM_CONF_UNKNOWN;
    }
};

// The interceptor after the plugin's: records the error text it finds, as
// far as its size allows, and passes the property on.
struct follower {
    std::vector<std::string> found;

    static trelm_conf_res_t on_conf_set(trelm_conf_t *, const char *, const char *, char *errstr,
                                        size_t errstr_size, void *opaque) {
        static_cast<follower *>(opaque)->found.emplace_back(errstr, strnlen(errstr, errstr_size));
        return TRELM_CONF_UNKNOWN;
    }
};

// What the follower finds, when the plugin passes the property on.
std::vector<std::string> found_after(const property_case &c) {
    if (!c.passed_on) return {};
    std::string text = c.mirrored ? c.errstr : "";
    return {text.substr(0, std::min(text.size(), c.errstr_size - 1))};
}

class property : public probe_test, public ::testing::WithParamInterface<property_case> {
protected:
    // Sets the case's property at `level` on a configuration carrying the
    // plugin, and checks everything but the trace, which it returns.
    std::string run_at(int level) {
        const property_case &c = GetParam();
        current_.name = "props";
        test_level = 0;
        moxtally.conf_init = {0, 0, 1};
        trelm_conf_t *conf = loaded_conf();
        trelm_conf_t *priv = private_of(conf);
        spy watcher;
        trelm_conf_interceptor_add_on_conf_set(priv, "spy", spy::on_conf_set, &watcher);
        follower after;
        trelm_conf_interceptor_add_on_conf_set(conf, "follower", follower::on_conf_set, &after);
        pointer_roles roles;
        roles.name(conf, "conf");
        roles.name(record_of(conf), "record");

        char errstr[errstr_buffer];
        std::memset(errstr, 'x', sizeof(errstr));
        test_level = level;
        capture cap;
        trelm_conf_res_t res = trelm_conf_set(conf, c.name, c.value, errstr, c.errstr_size);
        output o = cap.stop();
        test_level = 0;

        EXPECT_EQ(res, c.result);
        EXPECT_EQ(std::string(errstr, sizeof(errstr)), expected_errstr(c));
        EXPECT_EQ(o.out, "");
        if (c.mirrored) {
            std::optional<std::string> value;
            if (c.value) value = c.value;
            decltype(watcher.seen) expected;
            expected.emplace_back(c.name, value);
            EXPECT_EQ(watcher.seen, expected);
        } else {
            EXPECT_TRUE(watcher.seen.empty());
        }
        if (c.private_value) {
            EXPECT_EQ(value_of(priv, c.name), c.private_value);
        }
        EXPECT_EQ(after.found, found_after(c));
        EXPECT_TRUE(reports().empty());

        capture quiet;
        trelm_conf_destroy(conf);
        return show_escapes(roles.apply(o.err));
    }
};

TEST_P(property, is_answered_traced_and_mirrored_as_its_kind_requires) {
    for (int level : {1, 2, 3}) EXPECT_EQ(run_at(level), trace_lines(GetParam().traces, level));
}

INSTANTIATE_TEST_SUITE_P(cases, property, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.label); });

using property_mirror = probe_test;

TEST_F(property_mirror, the_refusal_writes_no_error_text_where_there_is_no_buffer) {
    moxtally.conf_init.max = 1;
    trelm_conf_t *conf = loaded_conf();
    EXPECT_EQ(trelm_conf_set(conf, "quillstone_probe.bad", "x", nullptr, 64), TRELM_CONF_INVALID);
    capture quiet;
    trelm_conf_destroy(conf);
}

TEST_F(property_mirror, a_credential_value_appears_nowhere_on_standard_error) {
    test_level = 3;
    capture cap;
    trelm_conf_t *conf = trelm_conf_new();
    load(conf);
    for (const char *name : {"sasl.password", "SASL.Password", "ssl.key", "api.token"})
        set(conf, name, "hunter2");
    trelm_conf_t *copy = trelm_conf_dup(conf);
    set(copy, "sasl.password", "hunter2");
    trelm_conf_destroy(copy);
    trelm_conf_destroy(conf);
    output o = cap.stop();
    EXPECT_NE(o.err.find("\"sasl.password\", \"(redacted)\""), std::string::npos);
    EXPECT_EQ(o.err.find("hunter2"), std::string::npos) << o.err;
}

// Which names hide their value in a trace. A name's words are split at
// every character that is no letter or digit and where a lower-case letter
// is followed by an upper-case one; a word that contains, in any case, a
// mark of what authenticates (auth, credential, jaas, login, pass, private,
// pwd, secret, token), or begins or ends with "key", hides the value,
// unless it is one of the words that plainly hold no secret (author,
// passive, tokenizer). Every other name shows its value.
struct credential_case {
    const char *label;
    const char *name;
    const char *value;
    bool hidden;
};

const char *const pem_key =
    "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIHVubGlrZWx5IGFzIGEga2V5\n"
    "-----END PRIVATE KEY-----\n";
const char *const login_config =
    "probe.PlainLogin required username=\"probe\" password=\"hunter2\";";

const credential_case credential_cases[] = {
    // The value is the private key itself.
    {"key_in_an_encoding", "tls.key.pem", pem_key, true},
    // A whole login configuration, its password in it.
    {"login_configuration", "auth.login.config", login_config, true},
    {"jaas_configuration", "sasl.jaas.config", login_config, true},
    {"password", "sasl.password", "hunter2", true},
    {"pass_without_word", "ssl.truststore.passwd", "hunter2", true},
    {"pwd", "db.pwd", "hunter2", true},
    {"passphrase", "ssl.key.passphrase", "hunter2", true},
    {"secret", "oauth.client.secret", "hunter2", true},
    {"token_between_dashes", "api-token", "hunter2", true},
    {"credentials", "cloud.credentials.json", "{\"k\": \"hunter2\"}", true},
    // "author" plainly holds no secret, but only as a word of its own.
    {"auth_in_a_word", "http.authorization", "Bearer hunter2", true},
    {"auth_inside_a_word", "sasl.oauthbearer.config", "principal=probe", true},
    {"user_and_password", "basic.auth.user.info", "probe:hunter2", true},
    {"private", "jwt.private", pem_key, true},
    {"key_after_underscore", "tls.private_key", "hunter2", true},
    {"key_any_case", "SSL.KEY", "hunter2", true},
    {"key_alone", "key", "hunter2", true},
    {"key_after_another_separator", "ssl/key/file", "hunter2", true},
    {"key_ending_a_word", "apikey", "hunter2", true},
    {"key_after_lower_case", "accessKey", "hunter2", true},
    {"private_key_in_camel_case", "privateKey", pem_key, true},
    {"key_inside_camel_case", "apiKeyValue", "hunter2", true},
    // The first "key" begins a word, the second is one.
    {"key_after_a_keystore", "ssl.keystore.key", pem_key, true},
    // A store of keys and a key are placed alike: a place may be a URI
    // that carries what opens it.
    {"key_store_place", "ssl.keystore.location", "pkcs11:token=ks?pin-value=hunter2", true},
    {"key_store_place_alone", "keystore.location", "/etc/ks", true},
    {"key_place", "ssl.key.location", "/etc/tls/key.pem", true},
    // Marks caught by chance: hidden all the same.
    {"pass_ending_a_word", "bypass.cache", "true", true},
    {"key_beginning_a_word", "keyboard.layout", "uk", true},
    {"key_ending_a_word_by_chance", "monkey.count", "3", true},
    // A word that holds no secret leaves the others to say.
    {"harmless_word_beside_a_mark", "passive.token", "hunter2", true},
    {"passive", "passive.mode", "on", false},
    {"author", "author.name", "probe", false},
    {"tokenizer", "tokenizer.kind", "words", false},
    {"harmless_word_in_camel_case", "passiveMode", "on", false},
    {"harmless_word_in_capitals", "AUTHOR_NAME", "probe", false},
    {"key_inside_a_word", "monkeys.count", "3", false},
    {"user_name", "sasl.username", "probe", false},
    {"auto_not_auth", "enable.auto.commit", "false", false},
    {"ordinary", "client.id", "cid", false},
};

void PrintTo(const credential_case &c, std::ostream *os) { *os << c.label; }

class credential : public probe_test, public ::testing::WithParamInterface<credential_case> {};

TEST_P(credential, is_hidden_from_the_trace_as_its_name_says) {
    const credential_case &c = GetParam();
    current_.name = "creds";
    moxtally.conf_init.max = 1;
    trelm_conf_t *conf = loaded_conf();
    pointer_roles roles;
    roles.name(conf, "conf");
    roles.name(record_of(conf), "record");

    test_level = 3;
    capture cap;
    set(conf, c.name, c.value);
    output o = cap.stop();
    test_level = 1;

    EXPECT_EQ(show_escapes(roles.apply(o.err)),
              "\\033[36m[creds                       /  0.000s] on_conf_set(conf <conf#1>, \"" +
                  std::string(c.name) + "\", \"" + (c.hidden ? "(redacted)" : c.value) +
                  "\"): <record#1>\n\\033[0m");
    EXPECT_EQ(o.out, "");
    capture quiet;
    trelm_conf_destroy(conf);
}

INSTANTIATE_TEST_SUITE_P(cases, credential, ::testing::ValuesIn(credential_cases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(property_mirror, the_plugin_list_set_again_loads_nothing_into_the_private_copy) {
    moxtally.conf_init.max = 1;
    trelm_conf_t *conf = loaded_conf();
    trelm_conf_t *priv = private_of(conf);
    void *record = record_of(conf);

    // The host does not load a library twice into one configuration; the
    // private copy, which a host would load it into, never sees the list.
    EXPECT_EQ(set(conf, "plugin.library.paths", "quillstone_probe"), TRELM_CONF_OK);
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 1u);
    EXPECT_EQ(trelm_conf_plugin_cnt(priv), 0u);
    EXPECT_EQ(value_of(priv, "plugin.library.paths"), "");
    EXPECT_EQ(record_of(priv), nullptr);
    EXPECT_EQ(moxtally.conf_init.cnt, 1);

    pointer_roles roles;
    roles.name(record, "record");
    roles.name(marker_of(conf), "marker");
    capture cap;
    trelm_conf_destroy(conf);
    EXPECT_EQ(roles.apply(cap.stop().out),
              "conf_destroy called (opaque <record#1> vs <marker>) ici <record#1>\n");
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace qsp
