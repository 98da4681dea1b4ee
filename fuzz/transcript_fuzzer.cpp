// libFuzzer target: the transcript command's normalising and diffing.
// Any bytes are normalised without a crash, in each colour mode and read
// either way, and the same whole as in pieces of any size, also where a
// long text's lines are matched where they lie. Two texts cut from the
// input are diffed: the script's kept and removed lines give back the
// first exactly, its kept and added lines the second; and each hunk of the
// unified diff holds, from the line its header names, the lines of each
// text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "diff.hpp"
#include "normalise.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The hunks' lines of one side (' ' and `mine`) are the text's lines from
// the first the header names ("-first[,count]" or "+first[,count]").
void check_hunks(const std::string &diff, const std::vector<std::string> &text, char mine) {
    std::vector<std::string> lines = lines_of(diff);
    check(lines.size() >= 3);
    std::size_t next = 0;  // the text's line the hunk's next line of this side is
    bool taken = false;
    for (std::size_t i = 2; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l[0] == '@') {
            std::size_t at = l.find(mine == '-' ? " -" : " +") + 2;
            char *end;
            unsigned long first = std::strtoul(l.c_str() + at, &end, 10);
            unsigned long count = *end == ',' ? std::strtoul(end + 1, nullptr, 10) : 1;
            next = count == 0 ? first : first - 1;
            taken = false;
        } else if (l[0] == '\\') {
            // The line before had no newline: it is the text's last.
            check(!taken || next == text.size());
            check(!taken || text.back().back() != '\n');
        } else if (l[0] == ' ' || l[0] == mine) {
            check(next < text.size());
            const std::string &t = text[next++];
            std::string body = l.substr(1);
            check(body == t || (t.back() != '\n' && body == t + "\n"));
            taken = true;
        } else {
            taken = false;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    // Pieces of a size the input's first byte gives.
    const std::size_t piece = size ? data[0] % 8 + 1 : 1;
    for (auto c : {qsp_transcript::colours::as_text, qsp_transcript::colours::dropped}) {
        qsp_transcript::roles in_order(true), apart(false), in_pieces(true);
        std::string whole = qsp_transcript::normalise(input, c, in_order);
        qsp_transcript::normalise(input, c, apart);
        qsp_transcript::normaliser n(c, in_pieces);
        std::string pieces;
        for (std::size_t at = 0; at < size; at += piece)
            n.feed(std::string_view(input).substr(at, piece), pieces);
        n.finish(pieces);
        check(pieces == whole);
    }
    // Followed by more than a match reads, the input's lines are matched
    // where they lie, as a long transcript's are: the same as line by line
    // from pieces.
    {
        const std::string text = input + "\n" + std::string(5000, '#');
        qsp_transcript::roles whole_roles(true), piece_roles(true);
        std::string whole =
            qsp_transcript::normalise(text, qsp_transcript::colours::as_text, whole_roles);
        qsp_transcript::normaliser n(qsp_transcript::colours::as_text, piece_roles);
        std::string pieces;
        for (std::size_t at = 0; at < text.size(); at += piece)
            n.feed(std::string_view(text).substr(at, piece), pieces);
        n.finish(pieces);
        check(pieces == whole);
    }
    // Two texts: the input cut at its first NUL, or in half.
    std::size_t cut = input.find('\0');
    if (cut == std::string::npos) cut = size / 2;
    std::string from = input.substr(0, cut), to = input.substr(cut < size ? cut + 1 : cut);

    std::string kept_and_removed, kept_and_added;
    for (const qsp_transcript::edit &e : qsp_transcript::edit_script(from, to)) {
        if (e.op != '+') kept_and_removed += e.line;
        if (e.op != '-') kept_and_added += e.line;
    }
    check(kept_and_removed == from);
    check(kept_and_added == to);

    std::string diff = qsp_transcript::unified_diff(from, to, "a", "b");
    check(diff.empty() == (from == to));
    if (diff.empty()) return 0;
    check(diff.compare(0, 12, "--- a\n+++ b\n") == 0);
    check_hunks(diff, lines_of(from), '-');
    check_hunks(diff, lines_of(to), '+');
    return 0;
}
