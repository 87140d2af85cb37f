#!/usr/bin/env bash
# A soak of the whole service against hostile pool relays, on loopback only:
#
#   scripts/soak.sh MINUTES [HOSTILE_URLS]
#
# Runs quorvel for MINUTES against a watch feed whose relay lists fill the
# pool with HOSTILE_URLS (default 1200) relays of seven hostile kinds
# (tests/peers/soak_peers.mjs) and three honest relays that join at 100/1200,
# 500/1200 and 900/1200 of the run. The chain publishes a verdict on every
# note it judges, so the rate limiter (6 a minute) sets the verdict rate.
# Prints RSS, threads and descriptors over the run, notes judged and
# dropped, verdicts published, and for each honest relay the verdicts it
# accepted of those published after it joined and how many within 30 s;
# exits 1 when an honest relay got fewer than 95% of them, a note was
# dropped, or shutdown did not complete.
#
# Everything runs in a network namespace of its own (no traffic leaves it)
# and a private mount namespace whose hosts file names the honest relays
# and points every built-in relay and blob server at a closed port, and whose
# name server is a socket that never answers. Needs root, or unprivileged
# user namespaces; without either it exits 77 (skipped). Every wait is
# bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: scripts/soak.sh MINUTES [HOSTILE_URLS]}
hostile=${2:-1200}
exe=${QUORVEL:-build/release/src/service/quorvel}
model=${QUORVEL_MODEL:-build/release/tools/quorvel-model}

if [ -z "${SOAK_INSIDE:-}" ]; then
  for t in "$exe" "$model"; do
    [ -x "$t" ] || { echo "soak: $t not built (cmake --build --preset release --target quorvel quorvel-model)" >&2; exit 1; }
  done
  [ -d tests/peers/node_modules ] || { echo "soak: tests/peers/node_modules missing (scripts/setup.sh)" >&2; exit 1; }
  ns=(unshare --net --mount --propagation private)
  [ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --net --mount --propagation private)
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "soak: skipped: needs root or user namespaces for a network namespace of its own" >&2
    exit 77
  fi
  SOAK_INSIDE=1 exec "${ns[@]}" "$0" "$@"
fi

# ---- inside the namespaces
ip link set lo up
work=$(mktemp -d /tmp/quorvel-soak-XXXXXX)
peers_pid="" service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill -9 "$service_pid" 2>/dev/null || true
  [ -n "$peers_pid" ] && kill "$peers_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

seconds=$((minutes * 60))
watch_port=7100 honest_port=7200 dns=127.0.0.53
honest_at="$((seconds * 100 / 1200)),$((seconds * 500 / 1200)),$((seconds * 900 / 1200))"

# Names: the honest relays on 127.0.10.<i>, every built-in relay and blob
# server on 127.0.0.1 where nothing listens; everything else goes to the
# silent name server.
{
  echo "127.0.0.1 localhost"
  for i in 0 1 2; do echo "127.0.10.$((i + 1)) honest-$i.soak.test"; done
  grep -oE '"(wss|https)://[^"/]+' src/service/settings.h | sed -E 's|"[a-z]+://||' | sed 's/^/127.0.0.1 /'
} > "$work/hosts"
echo "nameserver $dns" > "$work/resolv.conf"
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/resolv.conf" /etc/resolv.conf

# A chain of one word lattice that no long word fits: every note of long
# words reads as machine-written.
cat > "$work/word.json" <<'EOF'
{"version": 1, "nodes": [{"id": 0, "constraints": ["w1"], "occupant": {"type": "w1", "value": "x"}, "bond_count": 1, "neighbors": [1]}, {"id": 1, "constraints": ["space"], "occupant": {"type": "space", "value": " "}, "bond_count": 1, "neighbors": [0]}]}
EOF
"$model" import "$work/store" 1 "$work/word.json" >/dev/null

node tests/peers/soak_peers.mjs --seconds "$seconds" --watch-port "$watch_port" --hostile "$hostile" \
  --honest-at "$honest_at" --honest-port "$honest_port" --out "$work/peers.json" --dns "$dns" \
  > "$work/peers.log" 2>&1 &
peers_pid=$!
for _ in $(seq 1 100); do
  grep -q "soak peers ready" "$work/peers.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "soak peers ready" "$work/peers.log" || { echo "soak: peers did not start:" >&2; cat "$work/peers.log" >&2; exit 1; }

"$exe" -memory "$work/store" -passes 1 -min-content 10 -threshold 0.5 -allow-private-relays -max-relays 2000 \
  -verbose -watch "ws://127.0.0.1:$watch_port" 2> "$work/service.log" &
service_pid=$!
start=$(date +%s)

# One sample every 5 s: seconds since start, RSS in KiB, threads, descriptors.
: > "$work/samples"
for _ in $(seq 1 $((seconds / 5))); do
  sleep 5
  [ -d "/proc/$service_pid" ] || break
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$service_pid/status" 2>/dev/null || echo 0)
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$service_pid/status" 2>/dev/null || echo 0)
  fds=$(ls "/proc/$service_pid/fd" 2>/dev/null | wc -l)
  echo "$(($(date +%s) - start)) $rss $threads $fds" >> "$work/samples"
done
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$service_pid/status" 2>/dev/null || echo 0)

# Shutdown: SIGINT, then at most 30 s for "shutdown complete".
alive=1
[ -d "/proc/$service_pid" ] || alive=0
t0=$(date +%s.%N)
stop_ms=$(date +%s%3N)
kill -INT "$service_pid" 2>/dev/null || true
for _ in $(seq 1 300); do
  [ -d "/proc/$service_pid" ] || break
  sleep 0.1
done
t1=$(date +%s.%N)
if [ -d "/proc/$service_pid" ]; then kill -9 "$service_pid"; fi
wait "$service_pid" 2>/dev/null || true
service_pid=""

# The peers write what the honest relays received. Verdicts of the last
# 30 s that shutdown cut short are not counted against a relay.
kill "$peers_pid" 2>/dev/null || true
for _ in $(seq 1 100); do
  [ -s "$work/peers.json" ] && break
  sleep 0.1
done
kill -9 "$peers_pid" 2>/dev/null || true
wait "$peers_pid" 2>/dev/null || true
peers_pid=""
[ -s "$work/peers.json" ] || { echo "soak: the peers wrote no records" >&2; cat "$work/peers.log" >&2; exit 1; }

node tests/peers/soak_report.mjs --log "$work/service.log" --peers "$work/peers.json" --samples "$work/samples" \
  --peak-kib "$peak" --shutdown-seconds "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')" \
  --stop-ms "$stop_ms" --alive "$alive" --minutes "$minutes"
