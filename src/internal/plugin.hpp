// Plugin libraries loaded into configurations.
#ifndef TRELM_PLUGIN_HPP
#define TRELM_PLUGIN_HPP

#include <cstddef>
#include <string>

#include "trelm.h"

namespace trelm {

// One opened library, with its entry point. A library is opened once and
// stays open for the life of the process, so that the interceptors and
// texts it handed out stay valid.
struct plugin_library {
    void *handle = nullptr;
    trelm_plugin_f_conf_init_t *conf_init = nullptr;
};

struct loaded_plugin {
    std::string name;  // as "plugin.library.paths" gave it
    const plugin_library *library;
    void *plug_opaque;  // what the library's conf_init handed back
};

// Loads every library of a "plugin.library.paths" value into conf. May
// throw std::bad_alloc.
bool plugins_load(trelm_conf_t *conf, const char *paths, char *errstr, std::size_t errstr_size);

}  // namespace trelm

#endif
