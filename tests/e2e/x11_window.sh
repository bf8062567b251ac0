# Shared by the end-to-end scripts; sourced. Needs xvfb-run and xdotool.

# inside_xvfb SECONDS SCREEN SCRIPT ARGS...: the first time, re-runs the
# script (with its arguments) under a fresh Xvfb of SCREEN ("800x600x24"),
# for at most SECONDS; inside it, returns with a private XDG_RUNTIME_DIR and
# the toolkit on the X server.
inside_xvfb() {
  local seconds=$1 screen=$2
  shift 2
  if [ -z "${QUELMAR_E2E_INSIDE_X:-}" ]; then
    export QUELMAR_E2E_INSIDE_X=1
    # -noreset: an X server resets itself whenever its last client leaves
    # (each xdotool call is one), and refuses connections meanwhile.
    exec timeout "$seconds" xvfb-run -a -s "-screen 0 $screen -noreset" "$@"
  fi
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
  chmod 700 "$XDG_RUNTIME_DIR"
  unset QT_QPA_PLATFORM
}

# wait_for_quelmar_window PID TENTHS: sets $window to the visible window
# captioned "Quelmar" within TENTHS tenths of a second, and gives it the
# keyboard focus; ends the script (and PID) when none appears.
wait_for_quelmar_window() {
  local pid=$1 tenths=$2
  window=
  for _ in $(seq "$tenths"); do
    window=$(xdotool search --onlyvisible --name '^Quelmar$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no Quelmar window appeared"; kill "$pid"; exit 1; }
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  sleep 0.5
}
