// Plugin libraries loaded into configurations.
#ifndef TRELM_PLUGIN_HPP
#define TRELM_PLUGIN_HPP

#include <memory>
#include <string>
#include <vector>

#include "trelm.h"

namespace trelm {

// One opened library. Shared by every configuration and client holding its
// interceptors; closed with the last of them.
struct plugin_library {
    std::string path;
    void *handle = nullptr;
    ~plugin_library();
};

struct loaded_plugin {
    std::shared_ptr<plugin_library> library;
    void *plug_opaque;  // what the library's conf_init handed back
};

// Loads every library of a "plugin.library.paths" value into conf.
bool plugins_load(trelm_conf_t *conf, const char *paths, char *errstr, std::size_t errstr_size);

}  // namespace trelm

#endif
