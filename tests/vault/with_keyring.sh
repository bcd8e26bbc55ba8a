#!/bin/sh
# Runs a command on a private session bus with a fresh, unlocked gnome-keyring whose files live in
# a temporary home; the keyring is stopped and the home removed afterwards.
tmp=$(mktemp -d) || exit 1
export PLIM_TEST_PRIVATE_KEYRING=1 HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1)); [ $i -gt 250 ] && break; sleep 0.02
  done
  "$@"; rc=$?
  kill $keyring 2>/dev/null; wait $keyring 2>/dev/null
  exit $rc' sh "$@"
rc=$?
rm -rf "$tmp"
exit $rc
