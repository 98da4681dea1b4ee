#include "expected.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qsp {

std::string expected_file(const std::string &name, const std::string &actual) {
    std::string path = std::string(QSP_EXPECTED_DIR) + "/" + name;
    if (std::getenv("QSP_UPDATE_EXPECTED")) {
        std::ofstream(path, std::ios::binary) << actual;
        return actual;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qsp
