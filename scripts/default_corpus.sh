#!/usr/bin/env bash
# Lists the files of the default growing corpus, one path per line, sorted:
# human-written, freely licensed text from the Debian fortune packages below
# (several languages and scripts), which scripts/corpus_setup.sh installs. The Jargon
# File (jargon-text) is compressed; scripts/grow_default.sh feeds it on
# standard input.
#
# Promises:
# - Only files that these packages install are listed, so that installing
#   another fortune package (an offensive section, say) changes nothing here.
# - A package of the list that is not installed is an error naming it
#   (exit 1), never a silently shorter corpus.
# - Picture collections are left out at every depth (they are ASCII art, not
#   prose), and so is every offensive "off" folder in any language.
# - Each collection is listed once, under its real path (some packages also
#   link their files under a second name, such as cz/ for cs/).
# - Files that are not valid UTF-8 are left out.
set -euo pipefail
dir=/usr/share/games/fortunes
packages=(
  fortunes fortunes-min fortunes-de fortunes-es fortunes-it fortunes-ru fortunes-bg fortunes-cs
  fortunes-pl fortunes-zh fortunes-br fortunes-eo fortunes-ga
)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "default_corpus.sh: package(s) not installed: ${missing[*]} (scripts/corpus_setup.sh installs them)" >&2
  exit 1
fi

# Pictures, by collection name at any depth: art (the fortunes package's
# top-level file; ru/art holds quotations about art and stays), ascii-art,
# asciiart (de), banner (it), cows (pl: cowsay drawings), ospl-ad (pl: posts
# to an ASCII-art newsgroup, mostly drawings), arteascii (pt). Offensive
# sections: any folder named off.
picture="(/(ascii-art|asciiart|banner|cows|ospl-ad|[^/]*arteascii)|^$dir/art)\$"
offensive='/off/'

# Few processes, whatever the number of files: spawning one per file is slow.
files=$(dpkg-query -L "${packages[@]}" | grep "^$dir/" | grep -v -E '\.(dat|u8)$' |
  while IFS= read -r f; do if [ -f "$f" ]; then printf '%s\n' "$f"; fi; done |  # no folders
  xargs -r -d '\n' realpath -e |
  grep -v -E -e "$picture" -e "$offensive" | LC_ALL=C sort -u)
[ -n "$files" ] || { echo "default_corpus.sh: no fortune file found under $dir" >&2; exit 1; }
# Valid UTF-8: in a UTF-8 locale "." matches no invalid byte, so a file with
# a line that is not wholly ".*" holds some.
invalid=$(printf '%s\n' "$files" | xargs -d '\n' env LC_ALL=C.UTF-8 grep -l -a -x -v '.*' || true)
LC_ALL=C comm -23 <(printf '%s\n' "$files") <(printf '%s\n' "$invalid" | LC_ALL=C sort)
