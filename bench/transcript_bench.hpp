// What the transcript benchmarks share. A captured run of the plugin's
// kind: a
// lifecycle's lines over and over, as the plugin prints them at level 2
// (a trace of each record's creation and destruction, its events) between
// lines of the test program's own, each record at an address of its own;
// with `changed`, three of the program's own lines replaced, as a failing
// golden test shows them.
#ifndef QSP_BENCH_TRANSCRIPT_BENCH_HPP
#define QSP_BENCH_TRANSCRIPT_BENCH_HPP

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

inline std::string plugin_transcript(int lines, bool changed = false) {
    std::string text;
    char line[256];
    const char *trace = "\033[36m[interceptor_lifecycle       /  0.%03ds] ";
    for (int i = 0; i < lines; i++) {
        unsigned long record = 0x55d0c0a00000UL + static_cast<unsigned long>(i / 10) * 0x40;
        unsigned long conf = record + 0x1000000, copy = record + 0x2000000;
        int n = 0;
        switch (i % 10) {
        case 0:
            n = std::snprintf(line, sizeof(line), trace, i % 1000);
            std::snprintf(line + n, sizeof(line) - n,
                          "conf_init0(conf 0x%lx) for ici 0x%lx with ici->conf 0x%lx\n", conf,
                          record, copy);
            break;
        case 1:
            std::snprintf(line, sizeof(line),
                          "\033[0mon_conf_set(conf 0x%lx, \"client.id\", \"c%d\"): 0x%lx\n", conf,
                          i, record);
            break;
        case 2: std::snprintf(line, sizeof(line), "on_send: 0x%lx\n", record); break;
        case 3:
            std::snprintf(line, sizeof(line), "on_acknowledgement: 0x%lx: err 0, partition %d\n",
                          record, i % 5);
            break;
        case 4:
            std::snprintf(line, sizeof(line), "on_consume: 0x%lx: partition 2 @ %d\n", record, i);
            break;
        case 5: std::snprintf(line, sizeof(line), "on_commit: 0x%lx: err 0\n", record); break;
        case 6: std::snprintf(line, sizeof(line), "# message %d of the run\n", i); break;
        case 7: std::snprintf(line, sizeof(line), "on_destroy: 0x%lx\n", record); break;
        case 8:
            n = std::snprintf(line, sizeof(line), trace, i % 1000);
            std::snprintf(line + n, sizeof(line) - n,
                          "conf_destroy called (opaque 0x%lx vs 0x7f00) ici 0x%lx\n", record,
                          record);
            break;
        default:
            std::snprintf(line, sizeof(line), "\033[0m# %d records so far\n", i / 10 + 1);
            break;
        }
        if (changed && i % 10 == 6 &&
            (i / 10 == lines / 100 || i / 10 == lines / 20 || i / 10 == lines / 10 - 1))
            std::snprintf(line, sizeof(line), "# a line this run printed instead (%d)\n", i);
        text += line;
    }
    return text;
}

// Writes `text` to `path`, or ends the benchmark.
inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

#endif
