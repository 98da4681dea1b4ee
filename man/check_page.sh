#!/usr/bin/env bash
# Checks a manual page.
#
#   check_page.sh render PAGE
#       PAGE renders with every warning on and none given.
#   check_page.sh options PAGE COMMAND [FILE...]
#       Every option COMMAND accepts is an entry of PAGE: the options its
#       --help prints, the "--name" literals of its source FILEs, and, for a
#       FILE ending in .cmake, the keywords of its cmake_parse_arguments.
#   check_page.sh example PAGE FILE
#       The first example of PAGE's EXAMPLES section is FILE, byte for byte.
#   check_page.sh properties PAGE FILE...
#       PAGE's PROPERTIES section has an entry for each property the
#       programs FILE set (a "name", "value" pair in a call of a set, or a
#       scenario's .set step), with each value they set it to, and no
#       entry for any other.
set -u
# shellcheck source=../tests/lib.sh
source "$(dirname "$0")/../tests/lib.sh"
arguments what:MODE page:PAGE rest:[ARGUMENT...] -- "$@"
set -- "${rest[@]}"

if ! command -v groff >/dev/null 2>&1; then
    echo "FAILED: groff is needed to check manual pages (Debian: groff-base)"
    exit 1
fi

case $what in
render)
    # groff itself, and man's own pipeline where man is installed.
    status=0
    groff_says=$(groff -man -ww -z "$page" 2>&1 >/dev/null) || status=1
    man_says=
    if command -v man >/dev/null 2>&1; then
        man_says=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || status=1
    fi
    if [ $status -ne 0 ] || [ -n "$groff_says$man_says" ]; then
        echo "FAILED: $page does not render cleanly:"
        [ -z "$groff_says" ] || echo "$groff_says"
        [ -z "$man_says" ] || echo "$man_says"
        exit 1
    fi
    echo "ok: $page renders without a warning"
    ;;
options)
    command=$1
    shift
    # The options: every "--name" the help text shows, and every "--name"
    # literal of the sources; "--" alone ends options and is no entry.
    help=$(timeout 20 "$command" --help 2>&1)
    options=$(
        grep -oE '(^|[^-[:alnum:]])--[[:alpha:]][[:alnum:]-]*' <<<"$help" | sed 's/^[^-]*//'
        for file in "$@"; do
            case $file in
            *.cmake)
                # cmake_parse_arguments(PARSE_ARGV 0 arg "OPTIONS" "ONE;VALUE" "MANY")
                grep -oE 'cmake_parse_arguments\([^)]*\)' "$file" |
                    grep -oE '"[^"]*"' | tr -d '"' | tr ';' '\n' ;;
            *)
                grep -oE '"--[[:alpha:]][[:alnum:]-]*"' "$file" | tr -d '"' ;;
            esac
        done
    )
    options=$(sort -u <<<"$options" | sed '/^$/d')
    if [ -z "$options" ]; then
        echo "FAILED: found no option of $command to look for"
        exit 1
    fi
    # An entry is a line of the rendered page that begins with the option:
    # the tag of a list item, not a mention in running text.
    rendered=$(groff -man -Tascii -rHY=0 -rLL=250n -P-cbou "$page" 2>/dev/null)
    missing=()
    while read -r option; do
        grep -qE "^ +$option( |,|\$)" <<<"$rendered" || missing+=("$option")
    done <<<"$options"
    if [ ${#missing[@]} -gt 0 ]; then
        echo "FAILED: $page has no entry for: ${missing[*]}"
        exit 1
    fi
    echo "ok: $page has an entry for each of:" $options
    ;;
example)
    file=$1
    # The lines between .EX and .EE, with roff's escapes read back.
    example=$(awk '/^\.SH EXAMPLES/ {section = 1} section && /^\.EE/ {exit}
                   section && shown {print} section && /^\.EX/ {shown = 1}' "$page" |
        sed 's/^\\&//; s/\\(aq/'"'"'/g; s/\\-/-/g; s/\\e/\\/g')
    if ! diff -u "$file" <(printf '%s\n' "$example"); then
        echo "FAILED: the example of $page is not $file"
        exit 1
    fi
    echo "ok: the example of $page is $file"
    ;;
properties)
    # name<TAB>value, for each property set.
    set_in_programs=$(grep -hoE '(set\([a-z]+, |\.set\()"[a-z0-9_]+\.[a-z0-9_.]+", "[^"]*"' "$@" |
        sed -E 's/^[^"]*"([^"]*)", "([^"]*)"$/\1\t\2/' | sort -u)
    # name<TAB>text, for each entry of the section, roff's escapes read back.
    entries=$(awk '/^\.SH/ {section = ($2 == "PROPERTIES"); next} !section {next}
                   /^\.TP/ {tag = 1; next} /^\.PP/ {name = ""; next}
                   tag && /^\.B / {name = $2; tag = 0; order[++n] = name; next}
                   name != "" {sub(/^\.[A-Z]+ /, ""); text[name] = text[name] " " $0}
                   END {for (i = 1; i <= n; i++) print order[i] "\t" text[order[i]]}' "$page" |
        sed 's/\\(dq/"/g; s/\\-/-/g')
    problems=()
    while IFS=$'\t' read -r name value; do
        text=$(awk -F'\t' -v name="$name" '$1 == name {print $2}' <<<"$entries")
        if [ -z "$text" ]; then
            problems+=("no entry for $name")
        elif ! VALUE=$value perl -e 'exit(($ARGV[0] =~ /(?<![\w-])\Q$ENV{VALUE}\E(?![\w-])/) ? 0 : 1)' "$text"; then
            problems+=("the entry for $name does not give $value")
        fi
    done <<<"$set_in_programs"
    while IFS=$'\t' read -r name _; do
        grep -q "^$name"$'\t' <<<"$set_in_programs" || problems+=("an entry for $name, which no program sets")
    done <<<"$entries"
    if [ ${#problems[@]} -gt 0 ]; then
        printf 'FAILED: %s\n' "${problems[@]}"
        exit 1
    fi
    echo "ok: $page gives every property the programs set, with its values:" \
        $(cut -f1 <<<"$set_in_programs" | sort -u)
    ;;
*)
    echo "usage: check_page.sh render PAGE | options PAGE COMMAND [FILE...] | example PAGE FILE | properties PAGE FILE..." >&2
    exit 2
    ;;
esac
