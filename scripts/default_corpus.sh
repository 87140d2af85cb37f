#!/usr/bin/env bash
# Lists the files of the default growing corpus: human-written, freely
# licensed text from Debian's fortune packages (several languages and
# scripts) that scripts/setup.sh installs. ASCII-art collections are left
# out (they are pictures, not prose), and so is anything that is not valid
# UTF-8. The Jargon File (jargon-text) is compressed; scripts/grow_default.sh
# feeds it on standard input.
set -euo pipefail
dir=/usr/share/games/fortunes
find -L "$dir" -type f ! -name '*.dat' ! -name '*.u8' |
  grep -v -E "^$dir/(off|art|ascii-art|banner)(/|$)" | LC_ALL=C sort |
  while read -r f; do iconv -f utf-8 -t utf-8 "$f" >/dev/null 2>&1 && printf '%s\n' "$f"; done
