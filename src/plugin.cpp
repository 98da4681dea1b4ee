#include "plugin.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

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

// A reason the program can act on. A plugin that takes the test harness
// from the program finds it missing when the program does not export its
// symbols; a program that does export them may still lack the record the
// plugin publishes into.
std::string with_hint(std::string reason) {
    std::size_t at = reason.find("undefined symbol: ");
    if (at == std::string::npos) return reason;
    std::string symbol = reason.substr(at + std::strlen("undefined symbol: "));
    symbol = symbol.substr(0, symbol.find_first_of(" \t,("));
    if (symbol.compare(0, 5, "test_") != 0 && symbol != "moxtally") return reason;
    bool exported = dlsym(RTLD_DEFAULT, "test_level") != nullptr;
    if (exported && symbol == "moxtally")
        reason +=
            " (the program must define the record the plugin publishes into: "
            "struct moxtally moxtally;)";
    else
        reason +=
            " (the program must export its symbols to the plugins it loads: link it with "
            "-rdynamic, set ENABLE_EXPORTS in CMake, or link quillstone_probe::test_program)";
    return reason;
}

std::string joined(const std::vector<std::string> &items, const char *separator) {
    std::string text;
    for (const std::string &item : items) text.append(text.empty() ? "" : separator).append(item);
    return text;
}

// The file a dynamic loader's error text is about, as a canonical path; ""
// when the text names no file that exists.
std::string file_of(const std::string &error) {
    std::size_t colon = error.find(": ");
    if (colon == std::string::npos) return "";
    char resolved[PATH_MAX];
    return realpath(error.substr(0, colon).c_str(), resolved) ? resolved : "";
}

// Opens the library `name` names, or gives the reason it cannot be opened.
// A name with a '/' is a path; any other is looked for in each search
// directory, then by the dynamic loader. Each place is tried with the name
// as given and with ".so" added, in that order, and a file that exists but
// cannot be opened does not end the search: the next candidate is tried.
// The reason names every file tried once, with why it failed.
void *open_library(const std::string &name, std::string &reason) {
    std::vector<std::string> files{name};
    if (!ends_with(name, ".so")) files.push_back(name + ".so");
    const bool by_path = name.find('/') != std::string::npos;
    std::vector<std::string> failures, missing, missing_by_loader;
    std::set<std::string> failed_files;  // canonical paths of the files that failed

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
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved)) failed_files.insert(resolved);
        }
    if (!by_path)
        for (const std::string &file : files) {
            if (void *handle = dlopen(file.c_str(), open_flags)) return handle;
            std::string error = last_dlerror();
            if (error == file + ": cannot open shared object file: No such file or directory")
                missing_by_loader.push_back(file);
            else if (!failed_files.count(file_of(error)))  // the loader found a file tried already
                failures.push_back(with_hint(error));
        }

    bool nothing_found = failures.empty();
    std::string not_found;
    if (!missing.empty()) not_found = "not found as " + joined(missing, ", ");
    if (!missing_by_loader.empty())
        not_found += (not_found.empty() ? "not found " : ", or ") +
                     std::string("by the dynamic loader as ") + joined(missing_by_loader, ", ");
    if (!not_found.empty()) failures.push_back(not_found);
    reason = joined(failures, "; ");
    if (nothing_found && !by_path)
        reason += " (set TRELM_PLUGIN_PATH to the directory that holds it, or give its path)";
    return nullptr;
}

// The "conf_init" function the library `handle` opened defines itself, or
// null with the reason. A lookup through the handle also searches the
// libraries it depends on, whose entry point is not its own.
trelm_plugin_f_conf_init_t *entry_point(void *handle, std::string &reason) {
    void *sym = dlsym(handle, "conf_init");
    Dl_info info;
    void *symbol_object = nullptr;
    void *opened_object = nullptr;
    if (!sym || !dladdr1(sym, &info, &symbol_object, RTLD_DL_LINKMAP) || !symbol_object ||
        dlinfo(handle, RTLD_DI_LINKMAP, &opened_object) != 0 || symbol_object != opened_object) {
        reason = "no \"conf_init\" entry point";
        return nullptr;
    }
    void *symbol_entry = nullptr;
    // The symbol type sits in the same bits for 32- and 64-bit objects.
    unsigned type = dladdr1(sym, &info, &symbol_entry, RTLD_DL_SYMENT) && symbol_entry
                        ? ELF64_ST_TYPE(static_cast<const ElfW(Sym) *>(symbol_entry)->st_info)
                        : STT_NOTYPE;
    if (type != STT_FUNC && type != STT_GNU_IFUNC) {
        reason = "\"conf_init\" is not a function";
        return nullptr;
    }
    trelm_plugin_f_conf_init_t *entry;
    static_assert(sizeof(entry) == sizeof(sym), "function and data pointers differ");
    std::memcpy(&entry, &sym, sizeof(sym));
    return entry;
}

// The libraries opened, each once, and the names they were found by. Never
// destroyed: libraries stay open for the life of the process.
struct library_registry {
    std::mutex lock;  // guards both maps
    std::map<void *, std::unique_ptr<plugin_library>> by_handle;
    std::map<std::string, const plugin_library *> by_name;
};

library_registry &libraries() {
    static library_registry &registry = *new library_registry;
    return registry;
}

// The library a name stands for, opened and checked once; null with the
// reason when it cannot be had. The first library found for a name stays
// that name's for the life of the process, so a load of a name seen before
// neither searches nor reads the environment. Two names of one file stand
// for one library. The lock is not held while a library is opened: the
// library's constructors may load plugins themselves.
const plugin_library *find_library(const std::string &name, std::string &reason) {
    library_registry &r = libraries();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto known = r.by_name.find(name);
        if (known != r.by_name.end()) return known->second;
    }
    void *handle = open_library(name, reason);
    if (!handle) return nullptr;
    trelm_plugin_f_conf_init_t *entry = entry_point(handle, reason);
    if (!entry) {
        dlclose(handle);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(r.lock);
    std::unique_ptr<plugin_library> &library = r.by_handle[handle];
    if (!library) library = std::make_unique<plugin_library>(plugin_library{handle, entry});
    // A thread that found the name first keeps its library.
    return r.by_name.emplace(name, library.get()).first->second;
}

template <typename List, typename T>
bool holds(const List &list, const T &value) {
    for (const auto &item : list)
        if (item == value) return true;
    return false;
}

bool load_one(trelm_conf_t *conf, const std::string &name, char *errstr, std::size_t errstr_size) {
    auto fail = [&](const std::string &reason) {
        errstr_set(errstr, errstr_size, "plugin.library.paths: failed to load plugin \"%s\": %s",
                   name.c_str(), reason.c_str());
        return false;
    };
    std::string reason;
    const plugin_library *library = find_library(name, reason);
    if (!library) return fail(reason);
    // Once is enough, and a library whose conf_init asks for itself is
    // being loaded already.
    for (const loaded_plugin &p : conf->plugins)
        if (p.library == library) return true;
    if (holds(conf->initialising, library)) return true;

    // Room first, so that nothing can fail between a successful conf_init
    // and its being recorded (unless conf_init loads more plugins itself).
    conf->plugins.reserve(conf->plugins.size() + 1);
    loaded_plugin loaded{name, library, nullptr};
    // Chain lengths before, so that a failed conf_init can be undone: the
    // plugin has released what its interceptors would have used. A plugin
    // it loaded meanwhile stays loaded whole, listed with its interceptors,
    // as any plugin loaded before a failing one does.
    auto before = conf->hooks.mark();
    conf->initialising.push_back(library);
    const void *caller = std::exchange(conf->acting, library);
    char plugin_errstr[512] = "";
    trelm_resp_err_t err = call_out(library->conf_init, conf, &loaded.plug_opaque, plugin_errstr,
                                    sizeof(plugin_errstr));
    conf->acting = caller;
    conf->initialising.pop_back();
    plugin_errstr[sizeof(plugin_errstr) - 1] = '\0';
    if (err != TRELM_RESP_ERR_NO_ERROR) {
        conf->hooks.roll_back(before, library);
        return fail(std::string("conf_init failed: ") +
                    (plugin_errstr[0] ? plugin_errstr : trelm_err2str(err)));
    }
    conf->plugins.push_back(std::move(loaded));
    return true;
}

}  // namespace

bool plugins_load(trelm_conf_t *conf, const char *paths, char *errstr, std::size_t errstr_size) {
    std::string list = paths;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start && !load_one(conf, list.substr(start, end - start), errstr, errstr_size))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace trelm
