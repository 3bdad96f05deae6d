#!/usr/bin/env bash
# Sets up a fresh machine, builds, and starts the host on the demo database (created and seeded
# on first use in the user's data folder). Without a display the window is shown on a virtual
# display and a screenshot is saved instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/rulfex-host --demo "$@"
fi
shot="${RULFEX_SCREENSHOT:-$PWD/rulfex-demo.png}"
echo "rulfex: no display here; showing the window on a virtual display and saving $shot"
exec xvfb-run -a -s "-screen 0 1280x800x24" build/bin/rulfex-host --demo --screenshot "$shot" "$@"
