#include "plugin.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "conf.hpp"
#include "errstr.hpp"

namespace trelm {
namespace {

// RTLD_NODELETE keeps a closed library mapped: memory checkers that report
// at exit can still name its functions, and an address it handed out (an
// interceptor's name, a marker) never turns into a dangling one.
constexpr int open_flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

bool ends_with(const std::string &s, const char *suffix) {
    std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

void add_candidate(std::vector<std::string> &candidates, const std::string &base) {
    candidates.push_back(base);
    if (!ends_with(base, ".so")) candidates.push_back(base + ".so");
}

// The directory libtrelm itself was loaded from.
std::string host_dir() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&trelm_conf_new), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> search_dirs() {
    std::vector<std::string> dirs;
    if (const char *env = std::getenv("TRELM_PLUGIN_PATH")) {
        std::string list = env;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) dirs.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string own = host_dir();
    if (!own.empty()) dirs.push_back(own);
    return dirs;
}

std::string last_dlerror() {
    const char *e = dlerror();
    return e ? e : "unknown error";
}

// Opens the library `name` names, or gives the reason it cannot be opened.
void *open_library(const std::string &name, std::string &reason) {
    std::vector<std::string> candidates;
    if (name.find('/') != std::string::npos) {
        add_candidate(candidates, name);
    } else {
        for (std::string dir : search_dirs())
            add_candidate(candidates, dir.append("/").append(name));
    }
    for (const std::string &path : candidates) {
        if (access(path.c_str(), F_OK) != 0) continue;
        void *handle = dlopen(path.c_str(), open_flags);
        if (!handle) reason = last_dlerror();
        return handle;
    }
    // Nothing found by path: leave the search to the dynamic loader, whose
    // error for the name as given is the clearest reason.
    std::vector<std::string> loader_names;
    add_candidate(loader_names, name);
    for (const std::string &n : loader_names) {
        if (void *handle = dlopen(n.c_str(), open_flags)) return handle;
        if (reason.empty()) reason = last_dlerror();
    }
    return nullptr;
}

// Chain lengths before a plugin's conf_init, so that a failed one can be
// undone: the plugin has released what its interceptors would have used.
struct chain_marks {
    std::size_t on_new, on_conf_set, on_conf_dup, on_conf_destroy;
};

chain_marks mark(const trelm_conf_t &conf) {
    return {conf.on_new.items.size(), conf.on_conf_set.items.size(), conf.on_conf_dup.items.size(),
            conf.on_conf_destroy.items.size()};
}

void roll_back(trelm_conf_t &conf, const chain_marks &m) {
    conf.on_new.items.resize(m.on_new);
    conf.on_conf_set.items.resize(m.on_conf_set);
    conf.on_conf_dup.items.resize(m.on_conf_dup);
    conf.on_conf_destroy.items.resize(m.on_conf_destroy);
}

// The library a name stands for under the current search path, opened and
// checked once; null with the reason when it cannot be had. Looking up a
// library already opened allocates nothing.
const plugin_library *find_library(const char *name, std::size_t len, std::string &reason) {
    struct entry {
        std::string name;
        std::string search_path;
        std::unique_ptr<plugin_library> library;
    };
    static std::mutex lock;
    static std::vector<entry> libraries;  // a handful: one per name and search path
    const char *env = std::getenv("TRELM_PLUGIN_PATH");
    if (!env) env = "";

    std::lock_guard<std::mutex> guard(lock);
    for (const entry &e : libraries)
        if (e.name.size() == len && !e.name.compare(0, len, name, len) && e.search_path == env)
            return e.library.get();

    std::string wanted(name, len);
    void *handle = open_library(wanted, reason);
    if (!handle) return nullptr;
    auto library = std::make_unique<plugin_library>();
    library->path = wanted;
    library->handle = handle;  // closed by the library record from here on
    void *sym = dlsym(handle, "conf_init");
    if (!sym) {
        reason = "no \"conf_init\" entry point";
        return nullptr;
    }
    static_assert(sizeof(library->conf_init) == sizeof(sym), "function and data pointers differ");
    std::memcpy(&library->conf_init, &sym, sizeof(sym));
    libraries.push_back(entry{std::move(wanted), env, std::move(library)});
    return libraries.back().library.get();
}

bool load_one(trelm_conf_t *conf, const char *name, std::size_t len, char *errstr,
              std::size_t errstr_size) {
    auto fail = [&](const std::string &reason) {
        errstr_set(errstr, errstr_size, "plugin.library.paths: failed to load plugin \"%.*s\": %s",
                   static_cast<int>(len), name, reason.c_str());
        return false;
    };
    std::string reason;
    const plugin_library *library = find_library(name, len, reason);
    if (!library) return fail(reason);
    for (const loaded_plugin &p : conf->plugins)
        if (p.library->handle == library->handle) return true;  // once is enough

    // Room first, so that nothing can fail between a successful conf_init
    // and its being recorded.
    conf->plugins.reserve(conf->plugins.size() + 1);
    chain_marks before = mark(*conf);
    void *plug_opaque = nullptr;
    char plugin_errstr[512] = "";
    trelm_resp_err_t err =
        library->conf_init(conf, &plug_opaque, plugin_errstr, sizeof(plugin_errstr));
    plugin_errstr[sizeof(plugin_errstr) - 1] = '\0';
    if (err != TRELM_RESP_ERR_NO_ERROR) {
        roll_back(*conf, before);
        return fail(std::string("conf_init failed: ") +
                    (plugin_errstr[0] ? plugin_errstr : trelm_err2str(err)));
    }
    conf->plugins.push_back(loaded_plugin{library, plug_opaque});
    return true;
}

}  // namespace

plugin_library::~plugin_library() {
    if (handle) dlclose(handle);
}

bool plugins_load(trelm_conf_t *conf, const char *paths, char *errstr, std::size_t errstr_size) {
    for (const char *start = paths;; start++) {
        const char *end = std::strchr(start, ';');
        std::size_t len = end ? static_cast<std::size_t>(end - start) : std::strlen(start);
        if (len && !load_one(conf, start, len, errstr, errstr_size)) return false;
        if (!end) return true;
        start = end;
    }
}

}  // namespace trelm
