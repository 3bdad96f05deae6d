#!/usr/bin/env bash
# Sets up what running needs, builds, and starts the host on the demo database (created and
# seeded on first use in the user's data folder). Without a display the window is shown on a
# virtual display and a screenshot is saved instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
bash scripts/build.sh

demo="${XDG_DATA_HOME:-$HOME/.local/share}/rulfex/rulfex/demo.sqlite"
say_where() {
  echo "Base de datos de demostración: $demo"
  echo "Entrar como auditor (solo consulta): build/bin/rulfex-host --demo --user AUDITOR"
  echo "Escribir el listado de menús: build/bin/rulfex-host --demo --listing listado.pdf"
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  say_where
  exec build/bin/rulfex-host --demo "$@"
fi
shot="${RULFEX_SCREENSHOT:-$PWD/rulfex-demo.png}"
xvfb-run -a -s "-screen 0 1280x800x24" build/bin/rulfex-host --demo --screenshot "$shot" "$@"
echo "Sin pantalla: la ventana se mostró en una pantalla virtual; captura en $shot"
say_where
