// What the transcript benchmarks share: writing the texts they make.
#ifndef QSP_BENCH_TRANSCRIPT_BENCH_HPP
#define QSP_BENCH_TRANSCRIPT_BENCH_HPP

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
