// Plugin libraries loaded into configurations.
#ifndef TRELM_PLUGIN_HPP
#define TRELM_PLUGIN_HPP

#include <string>
#include <vector>

#include "trelm.h"

namespace trelm {

// One opened library, with its entry point. Libraries are opened once per
// name and stay open for the life of the process: their code stays mapped
// anyway (they are opened so), and a second load of the same plugin costs
// no search and no dynamic-loader work.
struct plugin_library {
    std::string path;
    void *handle = nullptr;
    trelm_plugin_f_conf_init_t *conf_init = nullptr;
    ~plugin_library();
};

struct loaded_plugin {
    const plugin_library *library;
    void *plug_opaque;  // what the library's conf_init handed back
};

// Loads every library of a "plugin.library.paths" value into conf.
bool plugins_load(trelm_conf_t *conf, const char *paths, char *errstr, std::size_t errstr_size);

}  // namespace trelm

#endif
