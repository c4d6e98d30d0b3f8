#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders without a warning and covers every command and
# option that `unitctl --help` shows, with the tool's version; the bash
# completion file loads and completes those same commands, and --unit with
# the serial numbers that `list` shows.
#
# usage: unitctl_docs_test.sh UNITCTL MANPAGE COMPLETION
set -uo pipefail
unitctl=$1
manpage=$2
completion=$(realpath "$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$unitctl" --help >"$tmp/help" || fail "unitctl --help"
commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' "$tmp/help")
options=$(grep -o -- '--[a-z][a-z-]*' "$tmp/help" | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || fail "no commands or options found in --help"

# The page, rendered as man shows it, with groff's warnings on.
if ! MANWIDTH=80 man --warnings -l "$manpage" >"$tmp/page" 2>"$tmp/warnings" || [ -s "$tmp/warnings" ]; then
  fail "man -l $manpage: $(cat "$tmp/warnings")"
fi
# Words broken across lines by hyphenation are joined before searching.
tr -s ' \n' ' ' <"$tmp/page" | sed 's/‐ //g; s/- //g' >"$tmp/flat"
for c in $commands; do grep -q -- " $c" "$tmp/flat" || fail "the manual does not show the command $c"; done
for o in $options; do grep -q -- "$o" "$tmp/flat" || fail "the manual does not show the option $o"; done
# Each command's entry is headed by its whole synopsis as --help shows it (a
# tag written over two source lines loses its end to the text below it).
while IFS= read -r synopsis; do
  awk -v s="       $synopsis" 'index($0, s) == 1 && (length($0) == length(s) || substr($0, length(s) + 1, 2) == "  ") {
         found = 1 } END { exit !found }' "$tmp/page" ||
    fail "the manual does not head an entry with '$synopsis'"
done < <(sed -n '/^Commands:/,/^$/s/^  \([a-z].*\)$/\1/p' "$tmp/help")
version=$("$unitctl" --version | sed -n 's/^unitctl //p')
grep -q "unithid $version" "$tmp/page" || fail "the manual's version is not the tool's ($version)"

# The completion: it loads, registers itself, and offers what --help shows.
complete_words() {  # complete_words WORD...: what completing the last word offers
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _unitctl; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@" | sort
}
bash -c 'source "$1" && complete -p unitctl' _ "$completion" >/dev/null 2>"$tmp/err" && [ ! -s "$tmp/err" ] ||
  fail "the completion does not load: $(cat "$tmp/err")"
[ "$(complete_words unitctl '')" = "$(printf '%s\n' $commands | sort)" ] || fail "completion of a command"
[ "$(complete_words unitctl --sim lo)" = "load" ] || fail "completion of a command after an option"
[ "$(complete_words unitctl load --format '')" = "$(printf 'elf\nihex\nraw\nsrec')" ] || fail "completion of --format"
# --unit: the serial numbers that list shows, from the library the line names.
[ "$(UNITHID_SIM_LINK=none complete_words "$unitctl" --sim --unit '')" = "$("$unitctl" --sim list | cut -f2 | sed 's/^serial //')" ] &&
  [ -n "$(UNITHID_SIM_LINK=none complete_words "$unitctl" --sim --unit SIM)" ] || fail "completion of --unit"
[ "$(complete_words unitctl --json)" = "--json" ] || fail "completion of an option"
: >"$tmp/my image.bin"
[ "$(cd "$tmp" && complete_words unitctl load my)" = "my image.bin" ] || fail "completion of a file name with a blank"
for o in $(complete_words unitctl --); do
  grep -q -- "^$o\$" <<<"$options" || fail "the completion offers $o, which --help does not show"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "unitctl_docs_test: all checks passed"
