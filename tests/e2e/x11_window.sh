# Shared by the end-to-end scripts; sourced. Needs xdotool.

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
