# Sourced by the Wine test scripts: start_wine_prefix DIR makes a fresh Wine
# prefix in DIR and starts one wineserver for it, kept until the script
# exits; nothing outside DIR is touched.
start_wine_prefix() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  # No .NET or HTML engine: nothing to install, and no dialog asking to.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  # No display: Wine stays on the console, as a console program's does.
  unset DISPLAY WAYLAND_DISPLAY

  # A wineserver left by an earlier run that was cut short goes first.
  [ -d "$WINEPREFIX" ] && { wineserver -k >/dev/null 2>&1 || true; }
  rm -rf "$WINEPREFIX"
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  # One wineserver for the whole test run, kept until the end.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  echo "Making a Wine prefix in $WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1
}
