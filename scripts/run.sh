#!/usr/bin/env bash
# The run command: sets up, builds Vostrel desktop against a local stand-in
# of the hosted application, starts the stand-in and opens the program, so
# that the whole road from the launcher page to the dashboard can be seen
# without the real service.
#
# With a display, the program opens on it; close its window to end. With no
# display ($DISPLAY and $WAYLAND_DISPLAY unset, or --headless), it runs under
# Xvfb in a D-Bus session of its own, saves screenshots of the launcher page
# and of the dashboard, prints their paths and ends.
#
#   scripts/run.sh [--headless]
#
# Settings: VOSTREL_STANDIN_PORT (default 47600), VOSTREL_RUN_BUILD_DIR
# (default build-run).
set -euo pipefail
cd "$(dirname "$0")/.."

port=${VOSTREL_STANDIN_PORT:-47600}
build=${VOSTREL_RUN_BUILD_DIR:-build-run}
app_url="http://127.0.0.1:$port"
program="$build/src/main/vostrel-desktop"
standin="$build/tests/standin/vostrel-standin"

# Inside the D-Bus session of the headless run (see below): start the
# program, photograph the launcher page and the dashboard, end.
if [ "${1:-}" = "--capture" ]; then
  out=$2 standin_log=$3
  "$program" >"$out/vostrel.log" 2>&1 &
  vostrel_pid=$!
  wait_for() { # PATTERN: until the stand-in's log shows it (60 s at most)
    for _ in $(seq 600); do
      grep -qF -- "$1" "$standin_log" && return 0
      kill -0 "$vostrel_pid" 2>/dev/null || { echo "run: Vostrel ended early, see $out/vostrel.log" >&2; return 1; }
      sleep 0.1
    done
    echo "run: gave up waiting for $1" >&2
    return 1
  }
  status=0
  # The launcher page's check has reached the stand-in, which answers it
  # slowly on purpose: "Opening Vostrel…" is on screen now.
  if wait_for "GET /sign-in"; then
    sleep 1
    import -window root "$out/launcher.png"
    if wait_for '"page":"/dashboard"'; then
      sleep 1
      import -window root "$out/dashboard.png"
    else
      status=1
    fi
  else
    status=1
  fi
  kill "$vostrel_pid" 2>/dev/null || true
  wait "$vostrel_pid" 2>/dev/null || true
  exit $status
fi

headless=no
if [ "${1:-}" = "--headless" ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  headless=yes
fi

./scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_APP_URL="$app_url"
cmake --build "$build" --target vostrel-desktop vostrel-standin

work=$(mktemp -d /tmp/vostrel-run-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

standin_log="$work/standin.log"
standin_args=(--port "$port")
# Headless, the launcher page is photographed while its check is under way.
[ "$headless" = yes ] && standin_args+=(--sign-in-delay 2500)
"$standin" "${standin_args[@]}" >"$standin_log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "listening on" "$standin_log" && break
  sleep 0.1
done
grep -q "listening on" "$standin_log" || { cat "$standin_log" >&2; exit 1; }
echo "run: stand-in of the hosted application at $app_url"

if [ "$headless" = no ]; then
  echo "run: opening Vostrel desktop; close its window to end"
  "$program"
  exit 0
fi

echo "run: no display, so Vostrel runs under Xvfb and is photographed"
out="$build/run-screenshots"
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/launcher.png" "$out/dashboard.png"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5
# A home of its own, so the run leaves nothing in the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME"
if dbus-run-session -- "$0" --capture "$out" "$standin_log" 2>"$work/session.log"; then
  echo "run: launcher page: $out/launcher.png"
  echo "run: dashboard:     $out/dashboard.png"
else
  cat "$work/session.log" >&2
  echo "run: the program did not reach the dashboard; its output is in $out/vostrel.log" >&2
  exit 1
fi
