#include "plugin.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "conf.hpp"
#include "errstr.hpp"
#include "interned.hpp"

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

// The directory libtrelm was loaded from, as an absolute path. Taken when
// the library is loaded: found through a relative search path, the name the
// loader gives is relative to the directory the process was in then, which
// may have changed by the time a plugin is looked for.
// A plain buffer, so that no static initialiser can run after this one.
char host_dir_at_load[PATH_MAX];

__attribute__((constructor)) void resolve_host_dir() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&trelm_conf_new), &info) || !info.dli_fname) return;
    if (!realpath(info.dli_fname, host_dir_at_load)) {
        host_dir_at_load[0] = '\0';  // not searched, rather than searched relative to anywhere
        return;
    }
    if (char *slash = std::strrchr(host_dir_at_load, '/')) *slash = '\0';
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
    if (host_dir_at_load[0]) dirs.push_back(host_dir_at_load);
    return dirs;
}

std::string last_dlerror() {
    const char *e = dlerror();
    return e ? e : "unknown error";
}

// A reason the program can act on: a symbol the plugin takes from the
// program is missing when the program does not export its own.
std::string with_hint(std::string reason) {
    std::size_t at = reason.find("undefined symbol: ");
    if (at == std::string::npos) return reason;
    const char *symbol = reason.c_str() + at + std::strlen("undefined symbol: ");
    if (!std::strncmp(symbol, "test_", 5) || !std::strncmp(symbol, "moxtally", 8))
        reason +=
            " (the program must export its symbols to the plugins it loads: link it with "
            "-rdynamic, or set ENABLE_EXPORTS in CMake)";
    return reason;
}

std::string joined(const std::vector<std::string> &items, const char *separator) {
    std::string text;
    for (const std::string &item : items) text.append(text.empty() ? "" : separator).append(item);
    return text;
}

// Opens the library `name` names, or gives the reason it cannot be opened.
// A name with a '/' is a path; any other is looked for in each search
// directory, then by the dynamic loader. Each place is tried with the name
// as given and with ".so" added, in that order, and a file that exists but
// cannot be opened does not end the search: the next candidate is tried.
// The reason names every candidate, with why it failed.
void *open_library(const std::string &name, std::string &reason) {
    std::vector<std::string> files{name};
    if (!ends_with(name, ".so")) files.push_back(name + ".so");
    const bool by_path = name.find('/') != std::string::npos;
    std::vector<std::string> failures, missing, missing_by_loader;

    std::vector<std::string> dirs = by_path ? std::vector<std::string>{""} : search_dirs();
    for (const std::string &dir : dirs)
        for (const std::string &file : files) {
            std::string path = by_path ? file : std::string(dir).append("/").append(file);
            if (access(path.c_str(), F_OK) != 0) {
                missing.push_back(path);
                continue;
            }
            if (void *handle = dlopen(path.c_str(), open_flags)) return handle;
            failures.push_back(with_hint(last_dlerror()));
        }
    if (!by_path)
        for (const std::string &file : files) {
            if (void *handle = dlopen(file.c_str(), open_flags)) return handle;
            std::string error = last_dlerror();
            if (error == file + ": cannot open shared object file: No such file or directory")
                missing_by_loader.push_back(file);
            else
                failures.push_back(with_hint(error));
        }

    std::string not_found;
    if (!missing.empty()) not_found = "not found as " + joined(missing, ", ");
    if (!missing_by_loader.empty())
        not_found += (not_found.empty() ? "not found " : ", or ") +
                     std::string("by the dynamic loader as ") + joined(missing_by_loader, ", ");
    if (!not_found.empty()) failures.push_back(not_found);
    reason = joined(failures, "; ");
    return nullptr;
}

// Whether `symbol` is defined by the object `handle` opened itself, not by
// one of the libraries it depends on, which a lookup through the handle
// also searches.
bool defined_by(void *handle, void *symbol) {
    Dl_info info;
    void *symbol_object = nullptr;
    void *opened_object = nullptr;
    return dladdr1(symbol, &info, &symbol_object, RTLD_DL_LINKMAP) && symbol_object &&
           dlinfo(handle, RTLD_DI_LINKMAP, &opened_object) == 0 && symbol_object == opened_object;
}

// The libraries opened, one per name, published for lookups that take no
// lock: an entry, once counted, never changes.
constexpr std::size_t libraries_max = 256;
const plugin_library *libraries[libraries_max];
std::atomic<std::size_t> library_cnt{0};
std::mutex opening;  // one library opened at a time

const plugin_library *opened(const char *name, std::size_t len) {
    std::size_t n = library_cnt.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; i++) {
        const std::string &path = libraries[i]->path;
        if (path.size() == len && !path.compare(0, len, name, len)) return libraries[i];
    }
    return nullptr;
}

// The library a name stands for, opened and checked once; null with the
// reason when it cannot be had. The first library found for a name stays
// that name's for the life of the process, so a load of a name seen before
// neither searches nor reads the environment, takes no lock and allocates
// nothing.
const plugin_library *find_library(const char *name, std::size_t len, std::string &reason) {
    if (const plugin_library *known = opened(name, len)) return known;

    std::lock_guard<std::mutex> guard(opening);
    if (const plugin_library *known = opened(name, len)) return known;
    std::size_t n = library_cnt.load(std::memory_order_relaxed);
    if (n == libraries_max) {
        reason = "too many plugin libraries (" + std::to_string(libraries_max) + ") in one process";
        return nullptr;
    }
    std::string wanted(name, len);
    void *handle = open_library(wanted, reason);
    if (!handle) return nullptr;
    auto library = std::make_unique<plugin_library>();
    library->path = wanted;
    library->handle = handle;  // closed by the library record from here on
    void *sym = dlsym(handle, "conf_init");
    if (!sym || !defined_by(handle, sym)) {
        reason = "no \"conf_init\" entry point";
        return nullptr;
    }
    static_assert(sizeof(library->conf_init) == sizeof(sym), "function and data pointers differ");
    std::memcpy(&library->conf_init, &sym, sizeof(sym));
    keep_constants_of(handle);
    libraries[n] = library.release();  // kept for the life of the process
    library_cnt.store(n + 1, std::memory_order_release);
    return libraries[n];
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
    for (std::size_t i = 0; i < conf->plugins.size(); i++)
        if (conf->plugins[i].library->handle == library->handle) return true;  // once is enough

    // Room first, so that nothing can fail between a successful conf_init
    // and its being recorded.
    conf->plugins.reserve(conf->plugins.size() + 1);
    // Chain lengths before, so that a failed conf_init can be undone: the
    // plugin has released what its interceptors would have used.
    auto before = conf->hooks.mark();
    void *plug_opaque = nullptr;
    char plugin_errstr[512] = "";
    trelm_resp_err_t err =
        library->conf_init(conf, &plug_opaque, plugin_errstr, sizeof(plugin_errstr));
    plugin_errstr[sizeof(plugin_errstr) - 1] = '\0';
    if (err != TRELM_RESP_ERR_NO_ERROR) {
        conf->hooks.roll_back(before);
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
