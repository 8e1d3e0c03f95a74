#!/bin/bash
# Prepares the Wine prefix the tests run in, with COM1 mapped to a link that
# leads nowhere until a test points it at a pseudo-terminal: no Windows
# program started by the tests can ever reach this machine's own serial port.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the prefix to prepare}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
link="$WINEPREFIX/hp86_com1"
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 300 wineboot -i
fi
# The tests' programs are 64-bit: the prefix's own 64-bit command shell must
# run, or nothing after this can (a foreign 32-bit loader taking over
# /usr/bin/wine fails here as a bare "Exec format error").
said=$(timeout 120 wine cmd.exe /c echo hp86-wine-runs 2>&1 | tr -d '\r') || true
if [[ $said != *hp86-wine-runs* ]]; then
  echo "wine-prefix: Wine does not run a 64-bit Windows program here: $(echo "$said" | tail -1)" >&2
  exit 1
fi
ln -sfn /nonexistent/hp86-com1 "$link"
timeout 120 wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$link" /f >/dev/null
timeout 60 wineserver -k || true
timeout 60 wineserver -w || true
ln -sfn "$link" "$WINEPREFIX/dosdevices/com1"
echo "Wine prefix $WINEPREFIX: COM1 -> $(readlink "$WINEPREFIX/dosdevices/com1")"
