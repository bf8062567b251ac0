#!/usr/bin/env bash
# Remakes docs/quelmar-linux-framed.png: the real program under a window
# manager (openbox on Xvfb, its dark "Onyx" theme), so that the window icon
# is seen on a dark title bar as users of dark desktops see it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" libgtest-dev xvfb xauth openbox xdotool x11-utils \
  imagemagick
configure_and_build "$QUELMAR_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${QUELMAR_FRAMED_INSIDE_X:-}" ]; then
  export QUELMAR_FRAMED_INSIDE_X=1
  exec timeout 60 xvfb-run -a -s "-screen 0 640x420x24" bash "$0"
fi
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
sed 's,<name>Clearlooks</name>,<name>Onyx</name>,' /etc/xdg/openbox/rc.xml >"$config/rc.xml"
xsetroot -solid '#202428' 2>/dev/null || true
openbox --config-file "$config/rc.xml" >/dev/null 2>&1 &
sleep 1
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$config
chmod 700 "$config"
"$QUELMAR_ROOT/build/release/shell/quelmar" &
pid=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Quelmar$' 2>/dev/null | head -1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no Quelmar window appeared"; kill "$pid"; exit 1; }
sleep 1
import -window root "$QUELMAR_ROOT/docs/quelmar-linux-framed.png"
kill "$pid"
echo "wrote docs/quelmar-linux-framed.png"
