#include "diff.hpp"

#include <algorithm>
#include <vector>

namespace qsp_transcript {
namespace {

// Lines with their newline, so that a missing last newline is a difference.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

struct edit {
    char op;  // ' ' kept, '-' only in from, '+' only in to
    const std::string *line;
};

// The shortest edit from `a` to `b`, through their longest common
// subsequence of lines.
std::vector<edit> edits(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<edit> script;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            script.push_back({' ', &a[i++]});
            j++;
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            script.push_back({'-', &a[i++]});  // what goes before what comes, as diff -u
        } else {
            script.push_back({'+', &b[j++]});
        }
    }
    return script;
}

std::string printed(const edit &e) {
    const std::string &line = *e.line;
    if (!line.empty() && line.back() == '\n') return e.op + line;
    return e.op + line + "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(const std::string &from, const std::string &to,
                         const std::string &from_name, const std::string &to_name) {
    if (from == to) return "";
    std::vector<std::string> a = lines_of(from), b = lines_of(to);
    std::vector<edit> script = edits(a, b);
    constexpr std::size_t context = 3;
    std::vector<std::size_t> changes;
    for (std::size_t x = 0; x < script.size(); x++)
        if (script[x].op != ' ') changes.push_back(x);

    std::string out = "--- " + from_name + "\n+++ " + to_name + "\n";
    for (std::size_t c = 0; c < changes.size(); c++) {
        // Changes with no more than twice the context between them share
        // a hunk.
        std::size_t first = changes[c], last = changes[c];
        while (c + 1 < changes.size() && changes[c + 1] - last - 1 <= 2 * context)
            last = changes[++c];
        std::size_t begin = first > context ? first - context : 0;
        std::size_t end = std::min(script.size(), last + 1 + context);

        std::size_t from_line = 1, to_line = 1, from_cnt = 0, to_cnt = 0;
        for (std::size_t x = 0; x < end; x++) {
            bool in_from = script[x].op != '+', in_to = script[x].op != '-';
            if (x < begin) {
                from_line += in_from;
                to_line += in_to;
            } else {
                from_cnt += in_from;
                to_cnt += in_to;
            }
        }
        out += "@@ -" + std::to_string(from_cnt ? from_line : from_line - 1) + "," +
               std::to_string(from_cnt) + " +" + std::to_string(to_cnt ? to_line : to_line - 1) +
               "," + std::to_string(to_cnt) + " @@\n";
        for (std::size_t x = begin; x < end; x++) out += printed(script[x]);
    }
    return out;
}

}  // namespace qsp_transcript
