// Captures what the process writes to its standard output and standard
// error at the file-descriptor level, so that stdio buffers, direct writes
// and the plugin's output are all seen byte for byte.
#ifndef QSP_CAPTURE_HPP
#define QSP_CAPTURE_HPP

#include <string>

namespace qsp {

struct output {
    std::string out;
    std::string err;
};

class capture {
public:
    capture();   // starts capturing both streams
    ~capture();  // stops, if stop() was not called
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;

    output stop();

private:
    struct stream {
        int fd = -1;
        int saved = -1;
        int file = -1;
    };
    void begin(stream &s, int fd);
    std::string end(stream &s);

    stream out_;
    stream err_;
    bool active_ = false;
};

}  // namespace qsp

#endif
