// Each form's text, every value in it escaped as that form needs.
#include "output.hpp"

#include <cstdio>

namespace qspc {

namespace {

// Turns a list of judged promises into a report as one string: plain lines, the Test Anything
// Protocol or JUnit XML. Each form takes a promise's text, what was seen, and the reason for a
// skip through an escaper of its own (one_line, tap_text and yaml_quoted, or xml_text) before
// joining them to the fixed text around them, so no value can end a line or an attribute early.
// The reason for a skip is looked up in promises() by the verdict's index, which counts from 0,
// unlike report_line's number.
std::string needs_text(const std::vector<report_line> &, const report_line &l) {
    return "\"" + promises()[l.v.because].text + "\" is broken";
}

// Bytes a one-line text cannot hold as they are, as \n, \t or \xNN.
std::string one_line(const std::string &text, const std::string &also_escaped) {
    std::string out;
    // Read as unsigned, so that a byte past 0x7f is kept as it is; as a negative char it would
    // pass for a control byte below.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // An escape takes four characters and the closing zero: byte 0x1b becomes \x1b.
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else {
            // A backslash of the text is doubled, so that it cannot be taken for an escape made
            // above: a newline gives \n, while a backslash followed by n gives \\n.
            if (c == '\\' || also_escaped.find(static_cast<char>(c)) != std::string::npos)
                out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A TAP description: "#" would start a directive.
std::string tap_text(const std::string &text) { return one_line(text, "#"); }

std::string yaml_quoted(const std::string &text) { return "\"" + one_line(text, "\"") + "\""; }

// Text for XML 1.0: its five special characters as entities, and what it
// cannot hold at all (control bytes, and bytes past ASCII, which need not
// be UTF-8) as \xNN.
std::string xml_text(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // This also takes newlines and tabs, as \x0a and \x09, and each byte of a longer UTF-8
            // character by itself: the two bytes c3 a9 become \xc3\xa9.
            if (c < 0x20 || c >= 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof(esc), "\\x%02x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

}  // namespace

std::string as_text(const std::vector<report_line> &lines) {
    std::string out;
    for (const report_line &l : lines) {
        const std::string text = one_line(l.p->text, "");
        if (l.v.answer == verdict::held)
            out += "held: " + text + "\n";
        else if (l.v.answer == verdict::broken)
            out += "broken: " + text + ": " + one_line(l.v.seen, "") + "\n";
        else
            out += "not checked: " + text + ": " + one_line(needs_text(lines, l), "") + "\n";
    }
    return out;
}

std::string as_tap(const std::vector<report_line> &lines, int version) {
    std::string out =
        "TAP version " + std::to_string(version) + "\n1.." + std::to_string(lines.size()) + "\n";
    for (std::size_t i = 0; i < lines.size(); i++) {
        const report_line &l = lines[i];
        // Numbered by place in this list and not by l.number, since the plan above runs from 1 to
        // the size of the list even when only some promises were picked.
        std::string head = std::to_string(i + 1) + " - " + tap_text(l.p->text);
        if (l.v.answer == verdict::held)
            out += "ok " + head + "\n";
        else if (l.v.answer == verdict::broken)
            out += "not ok " + head + "\n  ---\n  seen: " + yaml_quoted(l.v.seen) + "\n  ...\n";
        else
            out += "ok " + head + " # SKIP not checked: " + tap_text(needs_text(lines, l)) + "\n";
    }
    return out;
}

std::string tap_bail_out(const std::string &why, int version) {
    return "TAP version " + std::to_string(version) + "\nBail out! " + tap_text(why) + "\n";
}

std::string as_junit(const std::vector<report_line> &lines, const std::string &error) {
    std::size_t failures = 0, skipped = 0;
    for (const report_line &l : lines) {
        failures += l.v.answer == verdict::broken;
        skipped += l.v.answer == verdict::not_checked;
    }
    // With an error the count is the adapter's one testcase. The loop below still writes whatever
    // lines holds, so the count fits an error only when that list is empty.
    std::string counts = "tests=\"" + std::to_string(error.empty() ? lines.size() : 1) +
                         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
                         (error.empty() ? "0" : "1") + "\" skipped=\"" + std::to_string(skipped) +
                         "\"";
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"quillstone_conformance\" " +
        counts + ">\n  <testsuite name=\"quillstone_conformance\" " + counts + ">\n";
    // Ends inside the name attribute; each use below closes the quote and the element.
    const std::string head = "    <testcase classname=\"quillstone_conformance\" name=\"";
    if (!error.empty())
        out += head + "the host adapter\">\n      <error message=\"" + xml_text(error) +
               "\" type=\"adapter\"/>\n    </testcase>\n";
    for (const report_line &l : lines) {
        std::string name = head + xml_text(l.p->word + ": " + l.p->text) + "\"";
        if (l.v.answer == verdict::held)
            out += name + "/>\n";
        else if (l.v.answer == verdict::broken)
            out += name + ">\n      <failure message=\"" + xml_text(l.v.seen) +
                   "\" type=\"broken\"/>\n    </testcase>\n";
        else
            out += name + ">\n      <skipped message=\"" +
                   xml_text("not checked: " + needs_text(lines, l)) + "\"/>\n    </testcase>\n";
    }
    return out + "  </testsuite>\n</testsuites>\n";
}

}  // namespace qspc
