#!/usr/bin/env bash
# Runs a command inside a private session bus with a freshly unlocked keyring (a Secret
# Service) in a temporary home, so that tests can use a real Secret Service without touching
# the user's own. Usage: with-keyring.sh <command> [args...]
set -euo pipefail
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with-keyring: skipped, dbus-run-session or gnome-keyring-daemon is not installed"
  exit 0
fi
home="$(mktemp -d /tmp/velkari-keyring.XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELKARI_TEST_SECRET_SERVICE=1
# The bus ends with the command, and the keyring daemon with the bus. No exec here: the trap
# above must still remove the temporary home afterwards.
dbus-run-session -- bash -c 'printf velkari | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' keyring "$@"
