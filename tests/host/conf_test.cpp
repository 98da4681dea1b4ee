// The host's configuration objects on their own: properties, error texts,
// copies, and plugin loading failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "trelm.h"
#include "trelm_testing.h"

namespace {

// One row of the property table. The label becomes part of the test name, so it has to be unique
// and made of letters, digits and underscores. A null value is a real input, which puts a property
// back to its default.
struct set_case {
    const char *label;
    const char *name;
    const char *value;
    trelm_conf_res_t result;
    const char *errstr;
    const char *stored;  // what trelm_conf_get reads afterwards, when the name is known
};

// A refused row reads back the value the property had before, which on a new configuration is its
// default: setting socket.timeout.ms to "9" leaves "60000". An accepted row expects an empty error
// text, so success has to write to the buffer too. A new row must fit the test's buffers: 256
// bytes for the error text and 64 for the stored value, terminators included.
const set_case set_cases[] = {
    {"integer", "session.timeout.ms", "6000", TRELM_CONF_OK, "", "6000"},
    {"integer_canonical", "socket.timeout.ms", "0042", TRELM_CONF_OK, "", "42"},
    {"integer_below_range", "socket.timeout.ms", "9", TRELM_CONF_INVALID,
     "Invalid value \"9\" for configuration property \"socket.timeout.ms\": expected an integer "
     "from 10 to 300000",
     "60000"},
    {"integer_not_a_number", "session.timeout.ms", "12ms", TRELM_CONF_INVALID,
     "Invalid value \"12ms\" for configuration property \"session.timeout.ms\": expected an "
     "integer from 1 to 3600000",
     "45000"},
    {"integer_overflow", "message.max.bytes", "99999999999999999999", TRELM_CONF_INVALID,
     "Invalid value \"99999999999999999999\" for configuration property \"message.max.bytes\": "
     "expected an integer from 1000 to 1000000000",
     "1000000"},
    {"boolean", "enable.auto.commit", "yes", TRELM_CONF_INVALID,
     "Invalid value \"yes\" for configuration property \"enable.auto.commit\": expected \"true\" "
     "or \"false\"",
     "false"},
    {"choice", "auto.offset.reset", "middle", TRELM_CONF_INVALID,
     "Invalid value \"middle\" for configuration property \"auto.offset.reset\": expected one of "
     "\"earliest\", \"latest\"",
     "earliest"},
    {"string", "client.id", "probe-%s-%n", TRELM_CONF_OK, "", "probe-%s-%n"},
    {"null_resets_to_default", "client.id", nullptr, TRELM_CONF_OK, "", "trelm"},
    {"unset_without_default", "group.id", nullptr, TRELM_CONF_OK, "", ""},
    {"unknown_name", "no.such.property", "1", TRELM_CONF_UNKNOWN,
     "No such configuration property: \"no.such.property\"", nullptr},
    {"empty_plugin_list", "plugin.library.paths", "", TRELM_CONF_OK, "", ""},
};

// Carries no state of its own; each row gets a fresh configuration in the test body, so a value
// set by one row cannot reach another.
class conf_set : public ::testing::TestWithParam<set_case> {};

TEST_P(conf_set, answers_and_stores) {
    const set_case &c = GetParam();
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[256];
    // Filled without a terminator, so that an empty error text on success can only come from the
    // call having written one.
    std::memset(errstr, 'x', sizeof(errstr));
    EXPECT_EQ(trelm_conf_set(conf, c.name, c.value, errstr, sizeof(errstr)), c.result);
    EXPECT_STREQ(errstr, c.errstr);
    // A null stored value marks a name the configuration does not know, for which there is nothing
    // to read back.
    if (c.stored) {
        char value[64];
        // The size goes both ways: the buffer's capacity on the way in, the length of the value
        // with its terminator on the way out. For "6000" it comes back as 5.
        size_t size = sizeof(value);
        ASSERT_EQ(trelm_conf_get(conf, c.name, value, &size), TRELM_CONF_OK);
        EXPECT_STREQ(value, c.stored);
        EXPECT_EQ(size, std::strlen(c.stored) + 1);
    }
    trelm_conf_destroy(conf);
}

INSTANTIATE_TEST_SUITE_P(cases, conf_set, ::testing::ValuesIn(set_cases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(conf_errstr, is_bounded_by_its_size_and_always_terminated) {
    trelm_conf_t *conf = trelm_conf_new();
    const char *full = "No such configuration property: \"nope\"";
    // The full text is 38 characters, so 39 is the first size that holds it whole. Size 0 must
    // leave the buffer alone, 1 has room for the terminator only, 10 gives "No such c", and 40 and
    // 41 have room to spare.
    for (size_t size : {0, 1, 2, 10, 39, 40, 41}) {
        char errstr[64];
        std::memset(errstr, 'x', sizeof(errstr));
        trelm_conf_set(conf, "nope", "1", errstr, size);
        std::string expected = std::string(64, 'x');
        // Builds the whole expected buffer, not just the text. For size 2 that is "N", a
        // terminator and 62 untouched 'x'. The replaced stretch is as long as what replaces it, so
        // the string stays 64 bytes.
        if (size > 0) {
            std::string text = std::string(full).substr(0, size - 1);
            expected.replace(0, text.size() + 1, text + '\0');
        }
        // Compared with an explicit length, because a comparison of C strings would stop at the
        // terminator and miss a write past the size.
        EXPECT_EQ(std::string(errstr, sizeof(errstr)), expected) << "size " << size;
    }
    trelm_conf_destroy(conf);
}

// An interceptor handed the caller's error text fills all of it, with no
// terminator, and answers; the text the caller gets back is terminated
// within its size, and nothing past it is written.
struct filled_case {
    const char *label;
    trelm_hook_t hook;  // on_conf_set or on_new
    // What the interceptor answers, handed to it through its opaque pointer. It fills the text in
    // either case, so termination is checked on success as well as on refusal.
    bool refuses;
};

// Both hooks that are handed an error buffer here, each with an interceptor that refuses and one
// that does not.
const filled_case filled_cases[] = {
    {"on_conf_set_refusing", TRELM_HOOK_ON_CONF_SET, true},
    {"on_conf_set_taking_the_property", TRELM_HOOK_ON_CONF_SET, false},
    {"on_new_refusing", TRELM_HOOK_ON_NEW, true},
    {"on_new_accepting", TRELM_HOOK_ON_NEW, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const filled_case &c, std::ostream *os) { *os << c.label; }

class errstr_filled_by_an_interceptor : public ::testing::TestWithParam<filled_case> {};

TEST_P(errstr_filled_by_an_interceptor, comes_back_terminated_within_its_size) {
    const filled_case &c = GetParam();
    trelm_conf_t *conf = trelm_conf_new();
    // A local copy, since the opaque pointer is not const and the row is. The interceptor reads it
    // through that pointer later, so it must outlive the calls below that run the hook.
    bool refuses = c.refuses;
    // The two hooks have different signatures, with the opaque pointer and the error buffer in a
    // different order, so each needs its own lambda. Neither may capture: only a lambda without
    // captures converts to a plain function pointer.
    if (c.hook == TRELM_HOOK_ON_CONF_SET)
        trelm_conf_interceptor_add_on_conf_set(
            conf, "filler",
            [](trelm_conf_t *, const char *, const char *, char *errstr, size_t errstr_size,
               void *opaque) {
                // Writes every byte it is told it may, leaving no terminator; the one expected
                // below has to be put there after the interceptor returns.
                std::memset(errstr, 'y', errstr_size);
                return *static_cast<bool *>(opaque) ? TRELM_CONF_INVALID : TRELM_CONF_OK;
            },
            &refuses);
    else
        trelm_conf_interceptor_add_on_new(
            conf, "filler",
            [](trelm_t *, const trelm_conf_t *, void *opaque, char *errstr, size_t errstr_size) {
                std::memset(errstr, 'y', errstr_size);
                return *static_cast<bool *>(opaque) ? TRELM_RESP_ERR__INTERCEPTOR
                                                    : TRELM_RESP_ERR_NO_ERROR;
            },
            &refuses);
    // The call is told of 32 of the 40 bytes. The last 8 are a guard that shows any write past the
    // given size.
    char buffer[40];
    std::memset(buffer, 'x', sizeof(buffer));
    const size_t size = 32;
    if (c.hook == TRELM_HOOK_ON_CONF_SET) {
        EXPECT_EQ(trelm_conf_set(conf, "client.id", "c", buffer, size),
                  c.refuses ? TRELM_CONF_INVALID : TRELM_CONF_OK);
        trelm_conf_destroy(conf);
    } else {
        // On success the new object takes the configuration over, and on failure it stays with the
        // caller. That is why the cleanup below destroys one or the other: destroying both after a
        // success would release the configuration twice.
        trelm_t *tl = trelm_new(TRELM_PRODUCER, conf, buffer, size);
        EXPECT_EQ(tl == nullptr, c.refuses);
        if (tl)
            trelm_destroy(tl);
        else
            trelm_conf_destroy(conf);
    }
    // 31 'y', a terminator in the last byte of the given size, then the 8 guard bytes unchanged.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)),
              std::string(size - 1, 'y') + '\0' + std::string(sizeof(buffer) - size, 'x'));
}

INSTANTIATE_TEST_SUITE_P(cases, errstr_filled_by_an_interceptor, ::testing::ValuesIn(filled_cases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(conf_arguments, bad_ones_get_an_error_not_a_crash) {
    char errstr[64];
    // The error buffer is still filled when there is no configuration to work on.
    EXPECT_EQ(trelm_conf_set(nullptr, "client.id", "x", errstr, sizeof(errstr)),
              TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr, "Invalid argument: null configuration");
    trelm_conf_t *conf = trelm_conf_new();
    EXPECT_EQ(trelm_conf_set(conf, nullptr, "x", errstr, sizeof(errstr)), TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr, "Invalid argument: null property name");
    // A null error buffer with size 0 is allowed. This call also gives client.id the value "x",
    // which the size check further down relies on.
    EXPECT_EQ(trelm_conf_set(conf, "client.id", "x", nullptr, 0), TRELM_CONF_OK);

    size_t size = 0;
    EXPECT_EQ(trelm_conf_get(nullptr, "client.id", nullptr, &size), TRELM_CONF_INVALID);
    // The value buffer may be null when only the size is wanted, but with the size null as well
    // there is nowhere to put an answer.
    EXPECT_EQ(trelm_conf_get(conf, "client.id", nullptr, nullptr), TRELM_CONF_INVALID);
    EXPECT_EQ(trelm_conf_get(conf, "nope", nullptr, &size), TRELM_CONF_UNKNOWN);
    // "x" needs two bytes with its terminator, so one byte is refused. The size still comes back
    // as 2, which tells a caller how large a buffer to bring.
    char small[1];
    size = sizeof(small);
    EXPECT_EQ(trelm_conf_get(conf, "client.id", small, &size), TRELM_CONF_INVALID);
    EXPECT_EQ(size, 2u);

    EXPECT_EQ(trelm_conf_dup(nullptr), nullptr);
    // A filter count of 1 with no array behind it is refused rather than read.
    EXPECT_EQ(trelm_conf_dup_filter(conf, 1, nullptr), nullptr);
    EXPECT_EQ(trelm_conf_interceptor_add_on_new(nullptr, "x", nullptr, nullptr),
              TRELM_RESP_ERR__INVALID_ARG);
    EXPECT_EQ(trelm_conf_interceptor_add_on_conf_destroy(conf, nullptr, nullptr, nullptr),
              TRELM_RESP_ERR__INVALID_ARG);
    // Inspection of a chain the object does not have, or of no chain at all.
    EXPECT_EQ(trelm_conf_interceptor_cnt(conf, TRELM_HOOK_ON_SEND), 0u);
    // Values outside the enumeration, on both sides. The negative ones matter because a check
    // against the upper bound alone, done on a signed value, would let them through as an index.
    EXPECT_EQ(trelm_conf_interceptor_cnt(conf, static_cast<trelm_hook_t>(99)), 0u);
    EXPECT_EQ(trelm_conf_interceptor_cnt(conf, static_cast<trelm_hook_t>(-1)), 0u);
    EXPECT_FALSE(trelm_conf_interceptor_get(conf, static_cast<trelm_hook_t>(INT32_MIN), 0, nullptr,
                                            nullptr));
    // A valid hook whose chain is empty: index 0 is already past the end. The null outputs are
    // accepted.
    EXPECT_FALSE(trelm_conf_interceptor_get(conf, TRELM_HOOK_ON_DESTROY, 0, nullptr, nullptr));
    // Destroying a null configuration does nothing, so cleanup code need not test for it.
    trelm_conf_destroy(nullptr);
    trelm_conf_destroy(conf);
}

// A destroy interceptor that counts its calls. The opaque pointer must be to an int that outlives
// the configuration, because the call comes from trelm_conf_destroy.
trelm_resp_err_t count_destroy(void *opaque) {
    ++*static_cast<int *>(opaque);
    return TRELM_RESP_ERR_NO_ERROR;
}

TEST(conf_interceptors, run_in_registration_order_however_many) {
    trelm_conf_t *conf = trelm_conf_new();
    std::string order;
    // Five names, to go beyond a handful; the letters they append spell out the order in which
    // they ran.
    for (const char *name : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(trelm_conf_interceptor_add_on_conf_destroy(
                      conf, name,
                      [](void *opaque) {
                          // Each interceptor gets a heap record with the shared string and its own
                          // name, since a lambda without captures has no other way to know which
                          // one it is.
                          auto *pair =
                              static_cast<std::pair<std::string *, const char *> *>(opaque);
                          *pair->first += pair->second;
                          // The record is released by the interceptor itself, which is right only
                          // because each one runs exactly once. A second run would use freed
                          // memory, and a run left out would leak it.
                          delete pair;
                          return TRELM_RESP_ERR_NO_ERROR;
                      },
                      new std::pair<std::string *, const char *>(&order, name)),
                  TRELM_RESP_ERR_NO_ERROR);
    // Has to be asked before the destroy, after which the configuration is gone.
    EXPECT_EQ(trelm_conf_interceptor_cnt(conf, TRELM_HOOK_ON_CONF_DESTROY), 5u);
    trelm_conf_destroy(conf);
    EXPECT_EQ(order, "abcde");
}

TEST(conf_interceptors, a_name_is_registered_once_per_chain_and_destroy_runs_once) {
    trelm_conf_t *conf = trelm_conf_new();
    int destroyed = 0;
    EXPECT_EQ(trelm_conf_interceptor_add_on_conf_destroy(conf, "a", count_destroy, &destroyed),
              TRELM_RESP_ERR_NO_ERROR);
    // Same name, same function and same opaque pointer: still a conflict, not a silent success.
    EXPECT_EQ(trelm_conf_interceptor_add_on_conf_destroy(conf, "a", count_destroy, &destroyed),
              TRELM_RESP_ERR__CONFLICT);
    EXPECT_EQ(trelm_conf_interceptor_add_on_conf_destroy(conf, "b", count_destroy, &destroyed),
              TRELM_RESP_ERR_NO_ERROR);
    trelm_conf_destroy(conf);
    // One for "a" and one for "b". The refused second "a" would have made it 3.
    EXPECT_EQ(destroyed, 2);
}

TEST(conf_interceptors, a_name_is_compared_by_its_text_wherever_it_lives) {
    // The plugin registers a name from its constant data; a copy of the
    // same text elsewhere is the same name.
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    ASSERT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_loading_itself", errstr,
                             sizeof(errstr)),
              TRELM_CONF_OK)
        << errstr;
    // Put together at run time, so the text has an address of its own. A check that compared
    // pointers would take it for a new name and accept it.
    std::string copy = std::string("plugin_loading_") + "itself";
    int destroyed = 0;
    EXPECT_EQ(
        trelm_conf_interceptor_add_on_conf_destroy(conf, copy.c_str(), count_destroy, &destroyed),
        TRELM_RESP_ERR__CONFLICT);
    // The same check without a plugin, with a 41-character name. The second registration passes a
    // temporary copy, which lives at another address and is gone when that statement ends.
    std::string other = std::string("a") + std::string(40, 'b');
    ASSERT_EQ(
        trelm_conf_interceptor_add_on_conf_destroy(conf, other.c_str(), count_destroy, &destroyed),
        TRELM_RESP_ERR_NO_ERROR);
    EXPECT_EQ(trelm_conf_interceptor_add_on_conf_destroy(conf, std::string(other).c_str(),
                                                         count_destroy, &destroyed),
              TRELM_RESP_ERR__CONFLICT);
    trelm_conf_destroy(conf);
    // Only the long name was registered with this counter. The two refused registrations add
    // nothing, and the plugin's interceptor does not use it.
    EXPECT_EQ(destroyed, 1);
}

TEST(conf_dup, copies_all_but_the_filtered_prefixes_and_remembers_its_source) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[128];
    trelm_conf_set(conf, "client.id", "c", errstr, sizeof(errstr));
    trelm_conf_set(conf, "sasl.username", "u", errstr, sizeof(errstr));
    trelm_conf_set(conf, "sasl.password", "p", errstr, sizeof(errstr));
    // The count of 2 includes a null entry, which must be passed over rather than read as a
    // prefix. "sasl." matches both the username and the password.
    const char *filter[] = {"sasl.", nullptr};
    trelm_conf_t *copy = trelm_conf_dup_filter(conf, 2, filter);
    ASSERT_NE(copy, nullptr);
    char value[32];
    size_t size = sizeof(value);
    trelm_conf_get(copy, "client.id", value, &size);
    EXPECT_STREQ(value, "c");
    // The read before this left the size at 2, the length of "c" with its terminator. It has to be
    // set back to the capacity before each further read.
    size = sizeof(value);
    trelm_conf_get(copy, "sasl.password", value, &size);
    EXPECT_STREQ(value, "");

    trelm_conf_t *found[2] = {};
    // The link goes one way: the source lists its copy, while the copy lists nothing, as the next
    // check shows.
    EXPECT_EQ(trelm_conf_copies(conf, found, 2), 1u);
    EXPECT_EQ(found[0], copy);
    EXPECT_EQ(trelm_conf_copies(copy, found, 2), 0u);
    trelm_conf_destroy(copy);
    // A destroyed copy drops out of its source's list, so the list does not hand out a dangling
    // pointer.
    EXPECT_EQ(trelm_conf_copies(conf, found, 2), 0u);
    trelm_conf_destroy(conf);
}

// Threads that each copy configurations of their own find their own copies
// while the others register theirs.
TEST(conf_dup, copies_are_found_while_other_threads_copy_theirs) {
    // Counted atomically by all the threads and checked once at the end, so that one number stands
    // for 1600 rounds.
    std::atomic<int> misses{0};
    auto copier = [&] {
        for (int i = 0; i < 200; i++) {
            trelm_conf_t *conf = trelm_conf_new();
            trelm_conf_t *copy = trelm_conf_dup(conf);
            trelm_conf_t *found = nullptr;
            // Each round's configuration has exactly one copy. A count other than 1, or a pointer
            // to something else, means that another thread's registration got in the way.
            if (trelm_conf_copies(conf, &found, 1) != 1 || found != copy) misses++;
            // The copy goes before its source, so every round also removes an entry while other
            // threads add and look up theirs.
            trelm_conf_destroy(copy);
            trelm_conf_destroy(conf);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; t++) threads.emplace_back(copier);
    // Joining comes before the count is read, and before the locals the threads refer to go out of
    // scope.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(misses, 0);
}

// Texts with {lib} for the host's own directory and {planted} for a
// directory of the test's, where names stand for files that are no library.
std::string with_dirs(std::string text, const std::string &planted) {
    // Every occurrence is replaced, one mark after the other, searching from the start again each
    // time. A directory must therefore not contain the mark it stands for, or the loop would not
    // end.
    for (auto [mark, dir] : {std::pair<std::string, std::string>{"{lib}", QSP_HOST_LIB_DIR},
                             std::pair<std::string, std::string>{"{planted}", planted}})
        for (size_t pos; (pos = text.find(mark)) != std::string::npos;)
            text.replace(pos, mark.size(), dir);
    return text;
}

// A directory holding, under plugin names, things the loader cannot open:
// a directory, a text file.
class planted_dir {
public:
    planted_dir() {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X's.
        char dir[] = "/tmp/qsp-planted-XXXXXX";
        path_ = mkdtemp(dir);
        // The search tries a name as it is and then with ".so", so the directory and the text file
        // between them cover both tries for this name.
        mkdir((path_ + "/plugin_unopenable").c_str(), 0755);
        // The 80 characters make the file longer than a 64-byte ELF header, so the loader gets as
        // far as rejecting its contents instead of finding it too short. The stream is a
        // temporary, closed and flushed at the end of the statement.
        std::ofstream(path_ + "/plugin_unopenable.so")
            << std::string(80, '#') << "\nnot a shared library\n";
        // The name of a real plugin in the host's own directory. With this directory searched
        // first, these two stand in front of the real library.
        mkdir((path_ + "/plugin_minimal").c_str(), 0755);
        std::ofstream(path_ + "/plugin_minimal.so") << std::string(80, '#') << "\n";
    }
    // Removes the directory with everything in it, so the object must live as long as the paths
    // into it are used.
    ~planted_dir() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The search path and the error text may hold the {lib} and {planted} marks. The plugin list is
// passed on as written, without replacement.
struct load_case {
    const char *label;
    const char *search_path;  // TRELM_PLUGIN_PATH, or null
    const char *paths;
    const char *errstr;
};

// The texts show the search order: the directories of TRELM_PLUGIN_PATH, the host's own directory,
// then the dynamic loader. In each, a name is tried as it is and then with ".so", unless it ends
// in ".so" already. A name with a slash is a path and is tried only as given.
const load_case load_failures[] = {
    {"not_found_by_name", nullptr, "no_such_plugin",
     "plugin.library.paths: failed to load plugin \"no_such_plugin\": not found as "
     "{lib}/no_such_plugin, {lib}/no_such_plugin.so, or by the dynamic loader as no_such_plugin, "
     "no_such_plugin.so (set TRELM_PLUGIN_PATH to the directory that holds it, or give its "
     "path)"},
    {"not_found_in_the_search_path_either", "/nonexistent:{planted}", "no_such_plugin.so",
     "plugin.library.paths: failed to load plugin \"no_such_plugin.so\": not found as "
     "/nonexistent/no_such_plugin.so, {planted}/no_such_plugin.so, {lib}/no_such_plugin.so, or "
     "by the dynamic loader as no_such_plugin.so (set TRELM_PLUGIN_PATH to the directory that "
     "holds it, or give its path)"},
    {"not_found_by_path", nullptr, "/nonexistent/dir/plugin.so",
     "plugin.library.paths: failed to load plugin \"/nonexistent/dir/plugin.so\": not found as "
     "/nonexistent/dir/plugin.so"},
    // What exists but cannot be opened is named with the loader's reason,
    // and the search goes on past it.
    {"nothing_that_can_be_opened", "{planted}", "plugin_unopenable",
     "plugin.library.paths: failed to load plugin \"plugin_unopenable\": {planted}/"
     "plugin_unopenable: cannot read file data: Is a directory; {planted}/plugin_unopenable.so: "
     "invalid ELF header; not found as {lib}/plugin_unopenable, {lib}/plugin_unopenable.so, or by "
     "the dynamic loader as plugin_unopenable, plugin_unopenable.so"},
    {"no_entry_point", nullptr, "plugin_without_entry",
     "plugin.library.paths: failed to load plugin \"plugin_without_entry\": no \"conf_init\" "
     "entry point"},
    // Its dependency's entry point is not its own.
    {"entry_point_only_in_a_dependency", nullptr, "plugin_entry_in_dependency",
     "plugin.library.paths: failed to load plugin \"plugin_entry_in_dependency\": no "
     "\"conf_init\" entry point"},
    // Called, it would jump into data.
    {"entry_point_not_a_function", nullptr, "plugin_entry_data",
     "plugin.library.paths: failed to load plugin \"plugin_entry_data\": \"conf_init\" is not a "
     "function"},
    {"entry_fails", nullptr, "plugin_failing_entry",
     "plugin.library.paths: failed to load plugin \"plugin_failing_entry\": conf_init failed: "
     "refusing on purpose"},
    // This program does not export a harness.
    {"harness_not_exported", nullptr, "plugin_needing_harness",
     "plugin.library.paths: failed to load plugin \"plugin_needing_harness\": "
     "{lib}/plugin_needing_harness.so: undefined symbol: test_level (the program must export its "
     "symbols to the plugins it loads: link it with -rdynamic, set ENABLE_EXPORTS in CMake, or "
     "link quillstone_probe::test_program); "
     "not found as {lib}/plugin_needing_harness, or by the dynamic loader as "
     "plugin_needing_harness, plugin_needing_harness.so"},
};

class plugin_load : public ::testing::TestWithParam<load_case> {
protected:
    // The environment belongs to the whole process, so a variable left set would change the search
    // in later tests. This runs even when an assertion ends the test early.
    void TearDown() override { unsetenv("TRELM_PLUGIN_PATH"); }
    // GoogleTest makes a new fixture object for each case, so each one has a directory of its own,
    // removed after TearDown.
    planted_dir planted_;
};

void PrintTo(const load_case &c, std::ostream *os) { *os << c.label; }

TEST_P(plugin_load, failures_refuse_the_property_naming_every_candidate_and_reason) {
    const load_case &c = GetParam();
    // Rows without a search path expect a text that names no extra directory, so they need the
    // variable to be unset when they start. setenv copies its value, so the temporary string may
    // go.
    if (c.search_path)
        setenv("TRELM_PLUGIN_PATH", with_dirs(c.search_path, planted_.path()).c_str(), 1);
    trelm_conf_t *conf = trelm_conf_new();
    // Large enough for the longest text with its directories filled in. A truncated text would
    // fail the exact comparison below.
    char errstr[1024];
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", c.paths, errstr, sizeof(errstr)),
              TRELM_CONF_INVALID);
    EXPECT_EQ(errstr, with_dirs(c.errstr, planted_.path()));
    // A refused load leaves the configuration as it was: no plugin listed, no interceptor, and the
    // property still empty.
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 0u);
    // A failed conf_init leaves none of its interceptors behind.
    EXPECT_EQ(trelm_conf_interceptor_cnt(conf, TRELM_HOOK_ON_CONF_DESTROY), 0u);
    char value[8];
    size_t size = sizeof(value);
    trelm_conf_get(conf, "plugin.library.paths", value, &size);
    EXPECT_STREQ(value, "");
    trelm_conf_destroy(conf);
}

INSTANTIATE_TEST_SUITE_P(cases, plugin_load, ::testing::ValuesIn(load_failures),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(plugin_search, finds_a_bare_name_in_the_environment_path) {
    // The host's own directory has no such library; the environment adds one.
    std::string dir = QSP_HOST_PLUGIN_DIR;
    // The first entry does not exist; the search has to step over it to reach the second.
    setenv("TRELM_PLUGIN_PATH", ("/nonexistent:" + dir).c_str(), 1);
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    // The plugin found has no entry point, so the load fails all the same. What counts is the
    // reason: a library that was not found would give the list of places tried instead.
    EXPECT_EQ(
        trelm_conf_set(conf, "plugin.library.paths", "plugin_only_in_env", errstr, sizeof(errstr)),
        TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr,
                 "plugin.library.paths: failed to load plugin \"plugin_only_in_env\": no "
                 "\"conf_init\" entry point");
    unsetenv("TRELM_PLUGIN_PATH");
    trelm_conf_destroy(conf);
}

TEST(plugin_search, loads_a_list_in_order_once_each_and_stops_at_a_failure) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    // Three entries that come to one plugin: the empty one between the semicolons is skipped, and
    // the repeated name is not loaded again.
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_minimal;;plugin_minimal", errstr,
                             sizeof(errstr)),
              TRELM_CONF_OK)
        << errstr;
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 1u);
    // More than the few a configuration keeps inside itself; a copy has them all.
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_minimal_b;plugin_minimal_c",
                             errstr, sizeof(errstr)),
              TRELM_CONF_OK)
        << errstr;
    // Setting the property again adds to what is loaded instead of replacing it: the one from
    // before and two new ones.
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 3u);
    trelm_conf_t *copy = trelm_conf_dup(conf);
    EXPECT_EQ(trelm_conf_plugin_cnt(copy), 3u);
    const char *path = nullptr;
    // Index 2 is the third plugin in load order, and its path is the name given in the property,
    // not the file it was found at.
    EXPECT_TRUE(trelm_conf_plugin_get(copy, 2, &path, nullptr));
    EXPECT_STREQ(path, "plugin_minimal_c");
    trelm_conf_destroy(copy);
    // Both entries would fail, each with its own reason. The text gives only the first, since the
    // list is left at the first failure.
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths",
                             "plugin_failing_entry;plugin_without_entry", errstr, sizeof(errstr)),
              TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr,
                 "plugin.library.paths: failed to load plugin \"plugin_failing_entry\": conf_init "
                 "failed: refusing on purpose");
    // The three loaded earlier are not touched by the failed call.
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 3u);
    trelm_conf_destroy(conf);
}

TEST(plugin_search, a_conf_init_loading_its_own_library_does_not_initialise_it_again) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_loading_itself", errstr,
                             sizeof(errstr)),
              TRELM_CONF_OK)
        << errstr;
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 1u);
    char value[600];
    size_t size = sizeof(value);
    trelm_conf_get(conf, "client.id", value, &size);
    // The plugin reports through client.id, whose default is "trelm". The value therefore shows
    // what happened inside conf_init, which the successful outcome alone would not.
    EXPECT_STREQ(value, "1 conf_init running; loading itself answered 0");
    trelm_conf_destroy(conf);
}

// The plugin a failing conf_init loaded stays loaded whole: listed, with
// its interceptor, which releases its record when the configuration goes.
// The failing plugin's own interceptors, before and after that load, go.
TEST(plugin_search, a_plugin_loaded_by_a_failing_conf_init_stays_loaded_whole) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_failing_after_loading", errstr,
                             sizeof(errstr)),
              TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr,
                 "plugin.library.paths: failed to load plugin \"plugin_failing_after_loading\": "
                 "conf_init failed: loading plugin_holding answered 0");
    // Used before and after a second load, to show that nothing changed. An ASSERT in here ends
    // only the lambda, not the test, so the label tells which of the two calls failed.
    auto expect_holding_alone = [&](const char *when) {
        ASSERT_EQ(trelm_conf_plugin_cnt(conf), 1u) << when;
        const char *path = nullptr;
        void *record = nullptr;
        ASSERT_TRUE(trelm_conf_plugin_get(conf, 0, &path, &record)) << when;
        EXPECT_STREQ(path, "plugin_holding") << when;
        ASSERT_EQ(trelm_conf_interceptor_cnt(conf, TRELM_HOOK_ON_CONF_DESTROY), 1u) << when;
        const char *name = nullptr;
        void *opaque = nullptr;
        ASSERT_TRUE(trelm_conf_interceptor_get(conf, TRELM_HOOK_ON_CONF_DESTROY, 0, &name, &opaque))
            << when;
        EXPECT_STREQ(name, "plugin_holding") << when;
        // The plugin list and the interceptor refer to the same record, so the one that is
        // released at destroy is the one listed.
        EXPECT_EQ(opaque, record) << when;
        EXPECT_STREQ(static_cast<const char *>(record), "plugin_holding's record") << when;
    };
    expect_holding_alone("after the failed load");
    char value[64];
    size_t size = sizeof(value);
    trelm_conf_get(conf, "plugin.library.paths", value, &size);
    // The property names what is loaded, not what was asked for: the failed plugin does not
    // appear, the one it loaded does.
    EXPECT_STREQ(value, "plugin_holding");
    // Loaded already: neither initialised nor attached again.
    EXPECT_EQ(
        trelm_conf_set(conf, "plugin.library.paths", "plugin_holding", errstr, sizeof(errstr)),
        TRELM_CONF_OK)
        << errstr;
    expect_holding_alone("after loading it again");
    trelm_conf_destroy(conf);
}

// The property a failing conf_init sets reaches the application's
// on_conf_set interceptor, which registers one of its own: that one stays,
// and runs when the configuration goes; the plugin's own go.
TEST(plugin_search, a_failing_conf_init_takes_back_its_own_interceptors_only) {
    trelm_conf_t *conf = trelm_conf_new();
    // Counts destroy calls. The interceptor below passes its own opaque pointer on to the one it
    // registers, so both refer to this int.
    int destroyed = 0;
    trelm_conf_interceptor_add_on_conf_set(
        conf, "application",
        [](trelm_conf_t *set, const char *name, const char *, char *, size_t, void *opaque) {
            // This interceptor also sees plugin.library.paths being set. Only the plugin's setting
            // of client.id should make it register, so that the registration happens while
            // conf_init is running.
            if (!std::strcmp(name, "client.id"))
                trelm_conf_interceptor_add_on_conf_destroy(set, "application's", count_destroy,
                                                           opaque);
            // Says that the property was not taken here, so the normal handling goes on. Answering
            // TRELM_CONF_OK would claim plugin.library.paths, and no plugin would be loaded.
            return TRELM_CONF_UNKNOWN;
        },
        &destroyed);
    char errstr[512];
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_failing_entry", errstr,
                             sizeof(errstr)),
              TRELM_CONF_INVALID);
    EXPECT_STREQ(errstr,
                 "plugin.library.paths: failed to load plugin \"plugin_failing_entry\": conf_init "
                 "failed: refusing on purpose");
    ASSERT_EQ(trelm_conf_interceptor_cnt(conf, TRELM_HOOK_ON_CONF_DESTROY), 1u);
    const char *name = nullptr;
    ASSERT_TRUE(trelm_conf_interceptor_get(conf, TRELM_HOOK_ON_CONF_DESTROY, 0, &name, nullptr));
    EXPECT_STREQ(name, "application's");
    // The application's own interceptor, registered before the load, is still in its chain.
    EXPECT_EQ(trelm_conf_interceptor_cnt(conf, TRELM_HOOK_ON_CONF_SET), 1u);
    // The name of one taken back is free again.
    EXPECT_EQ(
        trelm_conf_interceptor_add_on_conf_destroy(conf, "failing", count_destroy, &destroyed),
        TRELM_RESP_ERR_NO_ERROR);
    trelm_conf_destroy(conf);
    // One call from "application's" and one from "failing", which was registered again just above.
    EXPECT_EQ(destroyed, 2);
}

// A constructor runs inside the dynamic loader's open call, so plugin loading is entered again
// before the outer load has returned. A plain lock held across the open could hang here. Only the
// outer library is listed in this configuration.
TEST(plugin_search, a_library_whose_constructor_loads_a_plugin_loads) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_loading_in_constructor", errstr,
                             sizeof(errstr)),
              TRELM_CONF_OK)
        << errstr;
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 1u);
    trelm_conf_destroy(conf);
}

TEST(plugin_search, one_library_is_one_however_its_path_is_spelled) {
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    // More spellings than any fixed table of libraries would hold.
    std::string dots;
    // Each round puts one more "./" into the path, from none in the first to 599 in the last. The
    // text is new every time while the file stays the same, so a comparison of path texts would
    // list 600 plugins.
    for (int i = 0; i < 600; i++, dots += "./") {
        std::string path = std::string(QSP_HOST_LIB_DIR) + "/" + dots + "plugin_minimal.so";
        ASSERT_EQ(
            trelm_conf_set(conf, "plugin.library.paths", path.c_str(), errstr, sizeof(errstr)),
            TRELM_CONF_OK)
            << i << ": " << errstr;
    }
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 1u);
    // A different file must still count as a new plugin after all those spellings of the first.
    EXPECT_EQ(
        trelm_conf_set(conf, "plugin.library.paths", "plugin_minimal_b", errstr, sizeof(errstr)),
        TRELM_CONF_OK)
        << errstr;
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 2u);
    trelm_conf_destroy(conf);
}

// Run with LD_LIBRARY_PATH naming the host's directory, so that the dynamic
// loader finds the very file the search tried already.
TEST(plugin_search, a_file_the_dynamic_loader_finds_again_is_listed_once) {
    // The loader takes this variable from the environment when the program starts, so setting it
    // here would come too late. The test is skipped unless the value is exactly the host's
    // directory.
    const char *loader_path = std::getenv("LD_LIBRARY_PATH");
    if (!loader_path || std::string(loader_path) != QSP_HOST_LIB_DIR)
        GTEST_SKIP() << "needs LD_LIBRARY_PATH=" << QSP_HOST_LIB_DIR;
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    EXPECT_EQ(trelm_conf_set(conf, "plugin.library.paths", "plugin_needing_harness", errstr,
                             sizeof(errstr)),
              TRELM_CONF_INVALID);
    // The same failure in the table of load failures ends with "plugin_needing_harness.so" among
    // the names the dynamic loader did not find. Here the loader does find that file, the one
    // already reported with its undefined symbol, so it is neither reported twice nor listed as
    // missing. The second argument is empty because the text has no {planted} mark.
    EXPECT_EQ(errstr, with_dirs("plugin.library.paths: failed to load plugin "
                                "\"plugin_needing_harness\": {lib}/plugin_needing_harness.so: "
                                "undefined symbol: test_level (the program must export its symbols "
                                "to the plugins it loads: link it with -rdynamic, set "
                                "ENABLE_EXPORTS in CMake, or link quillstone_probe::test_program); "
                                "not found as {lib}/plugin_needing_harness, or by the dynamic "
                                "loader as plugin_needing_harness",
                                ""));
    trelm_conf_destroy(conf);
}

TEST(plugin_search, goes_on_past_what_cannot_be_opened) {
    // Holds a directory and a text file under the names the search tries first for plugin_minimal.
    planted_dir planted;
    setenv("TRELM_PLUGIN_PATH", planted.path().c_str(), 1);
    trelm_conf_t *conf = trelm_conf_new();
    char errstr[512];
    // Success means that the search passed both of them and reached the real library in the host's
    // directory. Failures met on the way do not count once a later candidate opens.
    EXPECT_EQ(
        trelm_conf_set(conf, "plugin.library.paths", "plugin_minimal", errstr, sizeof(errstr)),
        TRELM_CONF_OK)
        << errstr;
    EXPECT_EQ(trelm_conf_plugin_cnt(conf), 1u);
    unsetenv("TRELM_PLUGIN_PATH");
    trelm_conf_destroy(conf);
}

}  // namespace
