#include "diff.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qsp_transcript {
namespace {

// Lines with their newline, so that a missing last newline is a difference.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.emplace_back(text.data() + at, end - at);
        at = end;
    }
    return lines;
}

// The shortest edit between two sequences of line numbers (equal lines,
// equal numbers), by Myers' algorithm in linear space: the middle of an
// optimal path is found by searching from both ends at once, and the two
// halves on either side of it are solved alike. What it finds is marked in
// `gone` (lines of a not kept) and `added` (lines of b not kept). Past a
// cost of `too_expensive` edits a half is split at the point the forward
// search reached furthest, as diff does, so that very different texts
// cost no more than a bounded multiple of their length.
class myers {
public:
    myers(const std::vector<int> &a, const std::vector<int> &b)
        : a_(a), b_(b), gone(a.size()), added(b.size()) {
        std::size_t diagonals = a.size() + b.size() + 3;
        for (too_expensive_ = 1; diagonals != 0; diagonals >>= 2) too_expensive_ <<= 1;
        too_expensive_ = std::max<long>(4096, too_expensive_);
    }

    // Solves the box a[a0, a1) by b[b0, b1), splitting where it must; a
    // work list instead of recursion, so that the stack stays flat.
    void solve() {
        std::vector<box> todo{{0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size())}};
        while (!todo.empty()) {
            box x = todo.back();
            todo.pop_back();
            while (x.a0 < x.a1 && x.b0 < x.b1 && a_[x.a0] == b_[x.b0]) x.a0++, x.b0++;
            while (x.a0 < x.a1 && x.b0 < x.b1 && a_[x.a1 - 1] == b_[x.b1 - 1]) x.a1--, x.b1--;
            if (x.a0 == x.a1 || x.b0 == x.b1) {
                for (long i = x.a0; i < x.a1; i++) gone[i] = true;
                for (long j = x.b0; j < x.b1; j++) added[j] = true;
                continue;
            }
            long sx, sy;
            if (!split(x, sx, sy)) {
                for (long i = x.a0; i < x.a1; i++) gone[i] = true;
                for (long j = x.b0; j < x.b1; j++) added[j] = true;
                continue;
            }
            // The first half is solved first; the order does not change
            // the marks, but keeps the list short.
            todo.push_back({x.a0 + sx, x.a1, x.b0 + sy, x.b1});
            todo.push_back({x.a0, x.a0 + sx, x.b0, x.b0 + sy});
        }
    }

    const std::vector<int> &a_, &b_;
    std::vector<bool> gone, added;

private:
    struct box {
        long a0, a1, b0, b1;
    };

    // A point (sx, sy), relative to the box, on an optimal path through it
    // (or, past the cost limit, on a good one), other than its corners.
    bool split(const box &x, long &sx, long &sy) {
        const long n = x.a1 - x.a0, m = x.b1 - x.b0;
        const int *a = a_.data() + x.a0, *b = b_.data() + x.b0;
        const long max_d = (n + m + 1) / 2, offset = max_d + 1, length = 2 * max_d + 3;
        forward_.assign(static_cast<std::size_t>(length), -1);
        backward_.assign(static_cast<std::size_t>(length), -1);
        long *v1 = forward_.data(), *v2 = backward_.data();
        v1[offset + 1] = 0;
        v2[offset + 1] = 0;
        const long delta = n - m;
        const bool odd = (delta & 1) != 0;
        long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (long d = 0; d < max_d; d++) {
            long best_x = -1, best_sum = -1;
            for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                long i = offset + k1;
                long x1 =
                    k1 == -d || (k1 != d && v1[i - 1] < v1[i + 1]) ? v1[i + 1] : v1[i - 1] + 1;
                long y1 = x1 - k1;
                while (x1 < n && y1 < m && a[x1] == b[y1]) x1++, y1++;
                v1[i] = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else {
                    if (x1 + y1 > best_sum && x1 + y1 < n + m) best_sum = x1 + y1, best_x = x1;
                    if (odd) {
                        long j = offset + delta - k1;
                        if (j >= 0 && j < length && v2[j] != -1 && x1 >= n - v2[j]) {
                            sx = x1, sy = y1;
                            return true;
                        }
                    }
                }
            }
            for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                long i = offset + k2;
                long x2 =
                    k2 == -d || (k2 != d && v2[i - 1] < v2[i + 1]) ? v2[i + 1] : v2[i - 1] + 1;
                long y2 = x2 - k2;
                while (x2 < n && y2 < m && a[n - x2 - 1] == b[m - y2 - 1]) x2++, y2++;
                v2[i] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!odd) {
                    long j = offset + delta - k2;
                    if (j >= 0 && j < length && v1[j] != -1 && v1[j] >= n - x2) {
                        sx = n - x2, sy = m - y2;
                        return true;
                    }
                }
            }
            if (d >= too_expensive_ && best_sum > 0) {
                sx = best_x, sy = best_sum - best_x;
                return true;
            }
        }
        return false;
    }

    long too_expensive_;
    std::vector<long> forward_, backward_;
};

// Runs of changed lines slid as diff slides them, where equal lines make
// the place of a change a choice: back to merge with a change before, then
// forward as far as they go, merging with changes after, and then back to
// where they meet a change of the other text if they passed one. `changed`
// are the marks of one text, numbered `lines`; `other` the other's.
void slide(std::vector<bool> &changed_marks, const std::vector<bool> &other_marks,
           const std::vector<int> &lines) {
    // With an unchanged line beyond either end, as the walks below expect.
    const long end = static_cast<long>(lines.size());
    std::vector<char> c(lines.size() + 3, 0), o(other_marks.size() + 3, 0);
    for (long x = 0; x < end; x++) c[x + 1] = changed_marks[x] ? 1 : 0;
    for (std::size_t x = 0; x < other_marks.size(); x++) o[x + 1] = other_marks[x] ? 1 : 0;
    auto changed = [&](long x) -> char & { return c[x + 1]; };
    auto other = [&](long x) -> char { return o[x + 1]; };
    long i = 0, j = 0;
    for (;;) {
        // The next run of changes, and the point of the other text where it is.
        while (i < end && !changed(i)) {
            while (other(j++)) {
            }
            i++;
        }
        if (i == end) break;
        long start = i, run, corresponding;
        while (changed(++i)) {
        }
        while (other(j)) j++;
        do {
            run = i - start;
            while (start && lines[start - 1] == lines[i - 1]) {
                changed(--start) = 1;
                changed(--i) = 0;
                while (changed(start - 1)) start--;
                while (other(--j)) {
                }
            }
            corresponding = other(j - 1) ? i : end;
            while (i != end && lines[start] == lines[i]) {
                changed(start++) = 0;
                changed(i++) = 1;
                while (changed(i)) i++;
                while (other(++j)) corresponding = i;
            }
        } while (run != i - start);
        while (corresponding < i) {
            changed(--start) = 1;
            changed(--i) = 0;
            while (other(--j)) {
            }
        }
    }
    for (long x = 0; x < end; x++) changed_marks[x] = c[x + 1];
}

std::vector<edit> edits(const std::vector<std::string_view> &a,
                        const std::vector<std::string_view> &b) {
    std::unordered_map<std::string_view, int> numbers;
    auto numbered = [&](const std::vector<std::string_view> &lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (std::string_view l : lines)
            out.push_back(numbers.emplace(l, static_cast<int>(numbers.size())).first->second);
        return out;
    };
    std::vector<int> an = numbered(a), bn = numbered(b);
    // A line with no equal in the other text is changed whatever the rest:
    // it is marked so and left out of the search, as diff does, which
    // keeps texts that share little cheap.
    std::vector<int> in_a(numbers.size(), 0), in_b(numbers.size(), 0);
    for (int n : an) in_a[static_cast<std::size_t>(n)] = 1;
    for (int n : bn) in_b[static_cast<std::size_t>(n)] = 1;
    std::vector<bool> gone(a.size()), added(b.size());
    std::vector<int> a_kept, b_kept;      // the lines searched
    std::vector<std::size_t> a_at, b_at;  // where each is in its text
    for (std::size_t i = 0; i < an.size(); i++) {
        if (in_b[static_cast<std::size_t>(an[i])]) {
            a_kept.push_back(an[i]);
            a_at.push_back(i);
        } else {
            gone[i] = true;
        }
    }
    for (std::size_t j = 0; j < bn.size(); j++) {
        if (in_a[static_cast<std::size_t>(bn[j])]) {
            b_kept.push_back(bn[j]);
            b_at.push_back(j);
        } else {
            added[j] = true;
        }
    }
    myers m(a_kept, b_kept);
    m.solve();
    for (std::size_t i = 0; i < a_kept.size(); i++)
        if (m.gone[i]) gone[a_at[i]] = true;
    for (std::size_t j = 0; j < b_kept.size(); j++)
        if (m.added[j]) added[b_at[j]] = true;
    slide(gone, added, an);
    slide(added, gone, bn);
    std::vector<edit> script;
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && !gone[i] && !added[j]) {
            script.push_back({' ', a[i++]});
            j++;
            continue;
        }
        while (i < a.size() && gone[i]) script.push_back({'-', a[i++]});
        while (j < b.size() && added[j]) script.push_back({'+', b[j++]});
    }
    return script;
}

void print(std::string &out, const edit &e) {
    out += e.op;
    out += e.line;
    if (e.line.empty() || e.line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// A hunk's lines in one text, as diff -u writes them: "first,count", the
// count left out when it is 1, and an empty range named by the line before.
std::string range(std::size_t first, std::size_t count) {
    if (count == 1) return std::to_string(first);
    return std::to_string(count ? first : first - 1) + "," + std::to_string(count);
}

}  // namespace

std::vector<edit> edit_script(std::string_view from, std::string_view to) {
    return edits(lines_of(from), lines_of(to));
}

std::string unified_diff(std::string_view from, std::string_view to, const std::string &from_name,
                         const std::string &to_name) {
    if (from == to) return "";
    std::vector<edit> script = edit_script(from, to);
    constexpr std::size_t context = 3;
    std::vector<std::size_t> changes;
    for (std::size_t x = 0; x < script.size(); x++)
        if (script[x].op != ' ') changes.push_back(x);

    std::string out = "--- " + from_name + "\n+++ " + to_name + "\n";
    // Lines of each text before the hunk at hand, counted as the script is
    // walked once.
    std::size_t walked = 0, from_line = 1, to_line = 1;
    for (std::size_t c = 0; c < changes.size(); c++) {
        // Changes with no more than twice the context between them share
        // a hunk.
        std::size_t first = changes[c], last = changes[c];
        while (c + 1 < changes.size() && changes[c + 1] - last - 1 <= 2 * context)
            last = changes[++c];
        std::size_t begin = first > context ? first - context : 0;
        std::size_t end = std::min(script.size(), last + 1 + context);
        for (; walked < begin; walked++) {
            from_line += script[walked].op != '+';
            to_line += script[walked].op != '-';
        }
        std::size_t from_cnt = 0, to_cnt = 0;
        for (std::size_t x = begin; x < end; x++) {
            from_cnt += script[x].op != '+';
            to_cnt += script[x].op != '-';
        }
        out += "@@ -" + range(from_line, from_cnt) + " +" + range(to_line, to_cnt) + " @@\n";
        for (std::size_t x = begin; x < end; x++) print(out, script[x]);
    }
    return out;
}

}  // namespace qsp_transcript
