#!/usr/bin/env bash
# Installs the build into a scratch root, checks that the installed
# default-chain script builds a store from the installed recipe, and checks
# the systemd unit there with systemd-analyze verify: the unit parses, its
# sandboxing settings are known to this systemd, and every command it starts
# is an installed executable. Exit 77 (skipped) where systemd-analyze is not
# available, after the installation checks.
set -euo pipefail
build=${1:?usage: verify_unit.sh BUILD_DIR}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" >/dev/null

unit=$(find "$root" -path '*/lib/systemd/system/quorvel.service' | head -n 1)
[ -n "$unit" ] || { echo "quorvel.service was not installed"; exit 1; }
for exe in quorvel quorvel-model quorvel-default-chain; do
  [ -n "$(find "$root" -name "$exe" -type f -perm -u+x | head -n 1)" ] || { echo "$exe was not installed"; exit 1; }
done

# The installed script finds the installed recipe (no source tree) and
# builds the default chain with the installed tool.
model=$(find "$root" -name quorvel-model -type f | head -n 1)
chain=$(find "$root" -name quorvel-default-chain -type f | head -n 1)
[ -n "$(find "$root" -path '*/share/quorvel/default.recipe' | head -n 1)" ] || { echo "default.recipe was not installed"; exit 1; }
[ -n "$(find "$root" -path '*/share/quorvel/default.evidence' | head -n 1)" ] || { echo "default.evidence was not installed"; exit 1; }
(cd "$root" && QUORVEL_MODEL=$model "$chain" "$root/store" >/dev/null)
[ -e "$root/store/CURRENT" ] || { echo "the default chain was not built"; exit 1; }

command -v systemd-analyze >/dev/null || { echo "systemd-analyze not available: skipped"; exit 77; }

# The unit names its commands by their final paths; point them into the
# scratch root so that verify finds the installed files.
checked="$root/quorvel.service"
sed -E "s#^(Exec[A-Za-z]*=[-@:+!]*)/#\1$root/#" "$unit" > "$checked"
grep -q "^ExecStart=$root/" "$checked" || { echo "ExecStart does not name an absolute path"; exit 1; }
for key in DynamicUser=yes StateDirectory=quorvel KillSignal=SIGINT Restart=on-failure NoNewPrivileges=yes \
           ProtectSystem=strict PrivateTmp=yes RestrictAddressFamilies=; do
  grep -q "^$key" "$checked" || { echo "unit lacks $key"; exit 1; }
done
systemd-analyze verify --man=no "$checked"
echo "quorvel.service verified"
