#include "diff.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace qsp_transcript {
namespace {

// A text's lines, read from its start on: a line is with its newline, so
// that a missing last newline is a difference. No line's place is kept:
// each is found again, in order, when it is printed.
class text_lines {
public:
    explicit text_lines(std::string_view t) : text_(t) {}
    // How many lines it has, once each() has been through them.
    std::size_t count() const { return count_; }
    // Line `i`, which is not before the last one asked for.
    std::string_view line(std::size_t i) {
        for (; number_ < i; number_++) at_ = after(at_);
        return text_.substr(at_, after(at_) - at_);
    }
    // Each line in order, to `f`.
    template <class F>
    void each(F f) {
        count_ = 0;
        for (std::size_t at = 0, next; at < text_.size(); at = next, count_++) {
            next = after(at);
            f(text_.substr(at, next - at));
        }
    }

private:
    std::size_t after(std::size_t at) const {
        const void *nl = std::memchr(text_.data() + at, '\n', text_.size() - at);
        return nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text_.data()) + 1
                  : text_.size();
    }
    std::string_view text_;
    std::size_t count_ = 0, at_ = 0, number_ = 0;
};

// Line classes in order, grown by realloc, which moves a big array's pages
// instead of copying them: no second copy is held while it grows, and the
// room grown into is not touched until it is filled.
class numbers {
public:
    numbers() = default;
    ~numbers() { std::free(data_); }
    numbers(const numbers &) = delete;
    numbers &operator=(const numbers &) = delete;
    numbers(numbers &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}

    void push_back(std::int32_t n) {
        if (size_ == capacity_) grow();
        data_[size_++] = n;
    }
    std::size_t size() const { return size_; }
    const std::int32_t *data() const { return data_; }
    std::int32_t operator[](std::size_t i) const { return data_[i]; }
    const std::int32_t *begin() const { return data_; }
    const std::int32_t *end() const { return data_ + size_; }

private:
    void grow() {
        std::size_t wanted = std::max<std::size_t>(1024, capacity_ * 2);
        void *p = std::realloc(data_, wanted * sizeof(std::int32_t));
        if (!p) throw std::bad_alloc();
        data_ = static_cast<std::int32_t *>(p);
        capacity_ = wanted;
    }
    std::int32_t *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

std::uint64_t hash_of(std::string_view s) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdULL;
        h ^= h >> 29;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 32);
}

// Each line's class: equal lines, equal numbers, from 0 in the order
// first seen. One table of the distinct lines, by open addressing: no node
// for any line.
class line_classes {
public:
    line_classes() { grow(); }
    // Each line of `text` in order, its class added to `out`. A line's
    // slot is fetched from memory some lines before it is looked at, as a
    // long text's slots are mostly not in the cache.
    void number(text_lines &text, numbers &out) {
        constexpr std::size_t ahead = 16;
        struct hashed {
            std::string_view line;
            std::uint32_t check;
        } waiting[ahead];
        std::size_t n = 0;
        text.each([&](std::string_view line) {
            const auto check = static_cast<std::uint32_t>(hash_of(line) >> 32);
            __builtin_prefetch(&slots_[check & (slots_.size() - 1)]);
            hashed &h = waiting[n++ % ahead];
            if (n > ahead) out.push_back(of(h.line, h.check));
            h = {line, check};
        });
        for (std::size_t i = n > ahead ? n - ahead : 0; i < n; i++)
            out.push_back(of(waiting[i % ahead].line, waiting[i % ahead].check));
    }
    std::int32_t of(std::string_view line, std::uint32_t check) {
        if ((lines_.size() + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = check & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            slot &s = slots_[i];
            if (s.cls < 0) {
                s = {check, static_cast<std::int32_t>(lines_.size())};
                lines_.push_back(line);
                return s.cls;
            }
            if (s.check == check && lines_[static_cast<std::size_t>(s.cls)] == line) return s.cls;
        }
    }
    std::size_t count() const { return lines_.size(); }

private:
    // A class's place, by the low bits of `check`, which is 32 bits of its
    // line's hash: kept to pass over most others without looking at their
    // text, and to place it again when the table grows.
    struct slot {
        std::uint32_t check;
        std::int32_t cls;
    };
    void grow() {
        std::vector<slot> old(slots_.empty() ? 1024 : slots_.size() * 2, slot{0, -1});
        old.swap(slots_);
        for (const slot &s : old) {
            if (s.cls < 0) continue;
            std::size_t i = s.check & (slots_.size() - 1);
            while (slots_[i].cls >= 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }
    std::vector<slot> slots_;
    std::vector<std::string_view> lines_;  // each class's first line
};

// The shortest edit between two sequences of classes, as diff finds it:
// the middle of an optimal path found by searching from both ends at once
// (Myers' algorithm in linear space), the two halves on either side of it
// solved alike. Past a cost of `too_expensive` edits a half is split at the
// better of the two searches' furthest points, and the half beyond that
// point is solved as cheaply again; the half before it, as a minimal one.
// What it finds is marked in `gone` (of a) and `added` (of b).
class myers {
public:
    myers(const numbers &a, const numbers &b) : a_(a), b_(b), gone(a.size()), added(b.size()) {
        std::size_t diagonals = a.size() + b.size() + 3;
        if (diagonals > 0x7ffffff0) throw std::length_error("too many lines");
        for (too_expensive_ = 1; diagonals != 0; diagonals >>= 2) too_expensive_ <<= 1;
        too_expensive_ = std::max<std::int32_t>(4096, too_expensive_);
        // Not cleared: a diagonal is written before it is read, and only
        // those the search reaches are ever touched.
        storage_.reset(new std::int32_t[2 * (a.size() + b.size() + 3)]);
        fd_ = storage_.get() + b.size() + 1;
        bd_ = fd_ + a.size() + b.size() + 3;
    }

    void solve() {
        std::vector<box> todo{{0, static_cast<std::int32_t>(a_.size()), 0,
                               static_cast<std::int32_t>(b_.size()), false}};
        while (!todo.empty()) {
            box x = todo.back();
            todo.pop_back();
            while (x.x0 < x.x1 && x.y0 < x.y1 && a_[x.x0] == b_[x.y0]) x.x0++, x.y0++;
            while (x.x0 < x.x1 && x.y0 < x.y1 && a_[x.x1 - 1] == b_[x.y1 - 1]) x.x1--, x.y1--;
            if (x.x0 == x.x1 || x.y0 == x.y1) {
                std::fill(gone.begin() + x.x0, gone.begin() + x.x1, 1);
                std::fill(added.begin() + x.y0, added.begin() + x.y1, 1);
                continue;
            }
            split s = diag(x);
            todo.push_back({s.x, x.x1, s.y, x.y1, s.hi_minimal});
            todo.push_back({x.x0, s.x, x.y0, s.y, s.lo_minimal});
        }
    }

    const numbers &a_, &b_;
    std::vector<char> gone, added;

private:
    struct box {
        std::int32_t x0, x1, y0, y1;
        bool minimal;
    };
    struct split {
        std::int32_t x, y;
        bool lo_minimal, hi_minimal;
    };

    split diag(const box &box) {
        const std::int32_t xoff = box.x0, xlim = box.x1, yoff = box.y0, ylim = box.y1;
        std::int32_t *const fd = fd_, *const bd = bd_;
        const std::int32_t *const xv = a_.data(), *const yv = b_.data();
        const std::int32_t dmin = xoff - ylim, dmax = xlim - yoff;
        const std::int32_t fmid = xoff - yoff, bmid = xlim - ylim;
        std::int32_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        const bool odd = ((fmid - bmid) & 1) != 0;
        fd[fmid] = xoff;
        bd[bmid] = xlim;
        for (std::int32_t c = 1;; ++c) {
            if (fmin > dmin)
                fd[--fmin - 1] = -1;
            else
                ++fmin;
            if (fmax < dmax)
                fd[++fmax + 1] = -1;
            else
                --fmax;
            for (std::int32_t d = fmax; d >= fmin; d -= 2) {
                std::int32_t tlo = fd[d - 1], thi = fd[d + 1];
                std::int32_t x = tlo < thi ? thi : tlo + 1, y = x - d;
                while (x < xlim && y < ylim && xv[x] == yv[y]) x++, y++;
                fd[d] = x;
                if (odd && bmin <= d && d <= bmax && bd[d] <= x) return {x, y, true, true};
            }
            if (bmin > dmin)
                bd[--bmin - 1] = INT32_MAX;
            else
                ++bmin;
            if (bmax < dmax)
                bd[++bmax + 1] = INT32_MAX;
            else
                --bmax;
            for (std::int32_t d = bmax; d >= bmin; d -= 2) {
                std::int32_t tlo = bd[d - 1], thi = bd[d + 1];
                std::int32_t x = tlo < thi ? tlo : thi - 1, y = x - d;
                while (xoff < x && yoff < y && xv[x - 1] == yv[y - 1]) x--, y--;
                bd[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd[d]) return {x, y, true, true};
            }
            if (box.minimal || c < too_expensive_) continue;
            // Gone well past what is worth it: the forward diagonal that got
            // furthest, or the backward one, whichever is the better.
            std::int64_t fxybest = -1, bxybest = INT64_MAX;
            std::int32_t fxbest = 0, bxbest = 0;
            for (std::int32_t d = fmax; d >= fmin; d -= 2) {
                std::int32_t x = std::min(fd[d], xlim), y = x - d;
                if (ylim < y) x = ylim + d, y = ylim;
                if (fxybest < std::int64_t{x} + y) fxybest = std::int64_t{x} + y, fxbest = x;
            }
            for (std::int32_t d = bmax; d >= bmin; d -= 2) {
                std::int32_t x = std::max(xoff, bd[d]), y = x - d;
                if (y < yoff) x = yoff + d, y = yoff;
                if (std::int64_t{x} + y < bxybest) bxybest = std::int64_t{x} + y, bxbest = x;
            }
            if ((std::int64_t{xlim} + ylim) - bxybest < fxybest - (std::int64_t{xoff} + yoff))
                return {fxbest, static_cast<std::int32_t>(fxybest - fxbest), true, false};
            return {bxbest, static_cast<std::int32_t>(bxybest - bxbest), false, true};
        }
    }

    std::int32_t too_expensive_;
    std::unique_ptr<std::int32_t[]> storage_;
    std::int32_t *fd_, *bd_;  // by diagonal, from -(lines of b) - 1
};

void slide(std::vector<char> &changed_marks, const std::vector<char> &other_marks,
           const numbers &lines) {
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

// Which lines of each text are not kept: gone from `a`, added in `b`.
struct marks {
    std::vector<char> gone, added;
};

marks changes(text_lines &a, text_lines &b) {
    line_classes classes;
    numbers an, bn;
    classes.number(a, an);
    classes.number(b, bn);
    // A line with no equal in the other text is changed whatever the rest:
    // it is marked so and left out of the search, as diff does, which
    // keeps texts that share little cheap.
    std::vector<char> in(classes.count(), 0);  // bit 1: in a, bit 2: in b
    for (std::int32_t n : an) in[static_cast<std::size_t>(n)] |= 1;
    for (std::int32_t n : bn) in[static_cast<std::size_t>(n)] |= 2;
    marks m{std::vector<char>(an.size()), std::vector<char>(bn.size())};
    // The lines searched; each line's marks are found again in the order
    // of both, with no table of where each searched line was.
    auto kept = [&in](const numbers &lines, char other) {
        numbers k;
        for (std::int32_t n : lines)
            if (in[static_cast<std::size_t>(n)] & other) k.push_back(n);
        return k;
    };
    numbers a_kept = kept(an, 2), b_kept = kept(bn, 1);
    {
        myers search(a_kept, b_kept);
        search.solve();
        auto mark = [&in](const numbers &lines, char other, const std::vector<char> &searched,
                          std::vector<char> &marked) {
            for (std::size_t i = 0, k = 0; i < lines.size(); i++)
                marked[i] =
                    (in[static_cast<std::size_t>(lines[i])] & other) ? searched[k++] : char{1};
        };
        mark(an, 2, search.gone, m.gone);
        mark(bn, 1, search.added, m.added);
    }
    std::vector<char>().swap(in);
    slide(m.gone, m.added, an);
    slide(m.added, m.gone, bn);
    return m;
}

void print_line(text_buffer &out, char op, std::string_view line) {
    out += op;
    out += line;
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// A hunk's lines in one text, as diff -u writes them: "first,count", the
// count left out when it is 1, and an empty range named by the line before.
std::string range(std::size_t first, std::size_t count) {
    if (count == 1) return std::to_string(first);
    return std::to_string(count ? first : first - 1) + "," + std::to_string(count);
}

}  // namespace

std::vector<edit> edit_script(std::string_view from, std::string_view to) {
    text_lines a(from), b(to);
    marks m = changes(a, b);
    std::vector<edit> script;
    std::size_t i = 0, j = 0;
    while (i < a.count() || j < b.count()) {
        if (i < a.count() && j < b.count() && !m.gone[i] && !m.added[j]) {
            script.push_back({' ', a.line(i++)});
            j++;
            continue;
        }
        while (i < a.count() && m.gone[i]) script.push_back({'-', a.line(i++)});
        while (j < b.count() && m.added[j]) script.push_back({'+', b.line(j++)});
    }
    return script;
}

namespace {

// The lines of two texts that are not the same at their start and end,
// with `horizon` lines of what they share on either side, or as many as
// there are: the rest is kept whatever the search finds, so that neither
// is numbered, hashed nor searched.
struct middle {
    std::string_view a, b;         // the texts from and to there
    std::size_t a_first, b_first;  // their first lines' numbers, from 0
    bool cut_start, cut_end;       // lines left out before them, after them
};

std::size_t lines_in(std::string_view text) {
    std::size_t n = 0;
    for (const char *p = text.data(), *end = p + text.size();
         (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
         p++)
        n++;
    return n;
}

bool line_starts(std::string_view text, std::size_t at) { return at == 0 || text[at - 1] == '\n'; }

// How many bytes `a` and `b` share at their start (`forwards`) or their
// end, of `n` at most: compared a block at a time, then byte by byte in
// the block that differs.
std::size_t shared(const char *a, const char *b, std::size_t n, bool forwards) {
    constexpr std::size_t block = 256;
    std::size_t done = 0;
    auto at = [&](const char *p, std::size_t k, std::size_t size) {
        return forwards ? p + k : p - k - size;
    };
    while (n - done >= block && std::memcmp(at(a, done, block), at(b, done, block), block) == 0)
        done += block;
    while (done < n && *at(a, done, 1) == *at(b, done, 1)) done++;
    return done;
}

middle middle_of(std::string_view from, std::string_view to, std::size_t horizon) {
    const std::size_t shorter = std::min(from.size(), to.size());
    std::size_t start = shared(from.data(), to.data(), shorter, true);
    // Back to the start of its line, then `horizon` lines further.
    while (!line_starts(from, start)) start--;
    for (std::size_t n = 0; start > 0 && n < horizon; n++) {
        start--;
        while (!line_starts(from, start)) start--;
    }
    // The end they share, after the start, from the start of a line in
    // both on; then `horizon` lines less.
    std::size_t end =
        shared(from.data() + from.size(), to.data() + to.size(), shorter - start, false);
    while (end > 0 && !(line_starts(from, from.size() - end) && line_starts(to, to.size() - end)))
        end--;
    for (std::size_t n = 0; end > 0 && n < horizon; n++) {
        end--;
        while (end > 0 && !line_starts(from, from.size() - end)) end--;
    }
    middle m;
    m.a = from.substr(start, from.size() - end - start);
    m.b = to.substr(start, to.size() - end - start);
    m.a_first = m.b_first = lines_in(from.substr(0, start));
    m.cut_start = start > 0;
    m.cut_end = end > 0;
    return m;
}

}  // namespace

void unified_diff(std::string_view from, std::string_view to, const std::string &from_name,
                  const std::string &to_name, text_buffer &out) {
    if (from == to) return;
    // What the search finds in the middle, with a horizon that a run of
    // changes does not reach: a run moved to its edge might have moved
    // further with more of the shared lines, so it is found again with
    // more of them.
    middle mid;
    std::optional<text_lines> a_lines, b_lines;
    marks m;
    for (std::size_t horizon = 16;; horizon *= 16) {
        mid = middle_of(from, to, horizon);
        a_lines.emplace(mid.a);
        b_lines.emplace(mid.b);
        m = changes(*a_lines, *b_lines);
        auto at_edge = [](const std::vector<char> &marks, bool start, bool end) {
            return !marks.empty() && ((start && marks.front()) || (end && marks.back()));
        };
        if (!at_edge(m.gone, mid.cut_start, mid.cut_end) &&
            !at_edge(m.added, mid.cut_start, mid.cut_end))
            break;
    }
    text_lines &a = *a_lines, &b = *b_lines;
    constexpr std::size_t context = 3;
    // The changes, each a run of lines gone and added between kept ones:
    // where it starts in each text, and how many of each.
    struct change {
        std::size_t i, j, gone, added;
    };
    std::vector<change> runs;
    for (std::size_t i = 0, j = 0; i < a.count() || j < b.count();) {
        if (i < a.count() && j < b.count() && !m.gone[i] && !m.added[j]) {
            i++, j++;
            continue;
        }
        change c{i, j, 0, 0};
        while (i < a.count() && m.gone[i]) i++, c.gone++;
        while (j < b.count() && m.added[j]) j++, c.added++;
        runs.push_back(c);
    }
    out += "--- " + from_name + "\n+++ " + to_name + "\n";
    for (std::size_t r = 0; r < runs.size(); r++) {
        // Changes with no more than twice the context between them share
        // a hunk.
        std::size_t last = r;
        while (last + 1 < runs.size() &&
               runs[last + 1].i - (runs[last].i + runs[last].gone) <= 2 * context)
            last++;
        std::size_t i0 = runs[r].i >= context ? runs[r].i - context : 0;
        std::size_t j0 = runs[r].j - (runs[r].i - i0);
        std::size_t i1 = std::min(a.count(), runs[last].i + runs[last].gone + context);
        std::size_t j1 = runs[last].j + runs[last].added + (i1 - runs[last].i - runs[last].gone);
        out += "@@ -" + range(mid.a_first + i0 + 1, i1 - i0) + " +" +
               range(mid.b_first + j0 + 1, j1 - j0) + " @@\n";
        std::size_t i = i0, j = j0;
        for (std::size_t c = r; c <= last; c++) {
            for (; i < runs[c].i; i++, j++) print_line(out, ' ', a.line(i));
            for (std::size_t k = 0; k < runs[c].gone; k++) print_line(out, '-', a.line(i++));
            for (std::size_t k = 0; k < runs[c].added; k++) print_line(out, '+', b.line(j++));
        }
        for (; i < i1; i++, j++) print_line(out, ' ', a.line(i));
        r = last;
    }
}

std::string unified_diff(std::string_view from, std::string_view to, const std::string &from_name,
                         const std::string &to_name) {
    text_buffer out;
    unified_diff(from, to, from_name, to_name, out);
    return std::string(out.view());
}

}  // namespace qsp_transcript
