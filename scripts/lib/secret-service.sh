#!/usr/bin/env bash
# with_secret_service CMD...: runs CMD with a private Secret Service: its own
# D-Bus session bus and an unlocked gnome-keyring in a fresh HOME, removed at
# the end. Exits (or returns, when sourced) with CMD's status.
#
#   source scripts/lib/secret-service.sh; with_secret_service build/morvo_tests
#   scripts/lib/secret-service.sh build/morvo_tests

with_secret_service() {
  if [ "$#" -eq 0 ]; then
    echo "usage: with_secret_service CMD..." >&2
    return 2
  fi
  local home status=0
  home="$(mktemp -d "${TMPDIR:-/tmp}/morvo-keyring.XXXXXX")" || return 1
  mkdir -p "$home/runtime" "$home/.local/share" "$home/.config" "$home/.cache"
  chmod 700 "$home" "$home/runtime"
  # The keyring's password only unlocks this throwaway keyring.
  HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    dbus-run-session -- bash -c '
      eval "$(printf %s morvo-test-keyring | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null ||
        { echo "with_secret_service: gnome-keyring-daemon failed" >&2; exit 1; }
      export GNOME_KEYRING_CONTROL
      exec "$@"' with_secret_service "$@" || status=$?
  rm -rf "$home"
  return "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  with_secret_service "$@"
  exit $?
fi
