#include "interned.hpp"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace trelm {
namespace {

// The read-only segments of the plugin libraries loaded, published for
// lookups that take no lock: a range, once counted, never changes.
struct range {
    std::uintptr_t begin, end;
};
constexpr std::size_t ranges_max = 256;
range ranges[ranges_max];
std::atomic<std::size_t> range_cnt{0};
std::mutex adding;

// Whether `text`, terminator and all, lies in constant data.
bool constant(const char *text) {
    auto at = reinterpret_cast<std::uintptr_t>(text);
    std::size_t n = range_cnt.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; i++)
        if (at >= ranges[i].begin && at < ranges[i].end)
            return strnlen(text, ranges[i].end - at) < ranges[i].end - at;
    return false;
}

}  // namespace

const char *interned(const char *name) {
    if (constant(name)) return name;

    // Never destroyed: names are used until the process ends.
    static std::mutex &lock = *new std::mutex;
    static std::unordered_set<std::string> &names = *new std::unordered_set<std::string>;
    std::lock_guard<std::mutex> guard(lock);
    return names.emplace(name).first->c_str();
}

void keep_constants_of(void *handle) {
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
    std::lock_guard<std::mutex> guard(adding);
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, std::size_t, void *data) {
            auto *lib = static_cast<struct link_map *>(data);
            if (info->dlpi_addr != lib->l_addr || std::strcmp(info->dlpi_name, lib->l_name) != 0)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                std::size_t n = range_cnt.load(std::memory_order_relaxed);
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) || n == ranges_max) continue;
                ranges[n] = {info->dlpi_addr + ph.p_vaddr,
                             info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
                range_cnt.store(n + 1, std::memory_order_release);
            }
            return 1;
        },
        map);
}

}  // namespace trelm
