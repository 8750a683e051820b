# Sourced by scripts that run QuorCamera under a private Xvfb.
# start_xvfb <scratch dir> [WxHxD]: starts Xvfb on a free display, sets
# XVFB_PID and DISPLAY. stop_xvfb: ends it. wait_until <seconds> <command...>:
# runs the command until it holds; false after the bound.
start_xvfb() {
  local dir=$1 screen=${2:-800x600x24}
  : >"$dir/display"
  # -noreset: a server that resets when its last client leaves refuses the
  # next program for a moment, and the tests start one program after another.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.05
  done
  [ -s "$dir/display" ] || { echo "Xvfb did not start: $(cat "$dir/xvfb.log")" >&2; return 1; }
  DISPLAY=:$(head -n1 "$dir/display")
  export DISPLAY
}

stop_xvfb() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=
}

# A private home and runtime folder, so the program's picture and video
# folders and settings of the caller's session stay untouched.
private_session_env() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  SESSION_ENV=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE -u XDG_PICTURES_DIR
    -u XDG_VIDEOS_DIR HOME="$dir/home"
    XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
    QT_QPA_PLATFORM=xcb)
}

# find_window <seconds> <name regex>: prints the first visible window of that
# name, waited for. A window that vanishes while xdotool walks the tree makes
# it fail with BadWindow: that search is made again, not taken for none.
find_window() {
  local end=$((SECONDS + $1)) w
  while :; do
    w=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n1)
    if [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
