# db_free_port: prints a loopback TCP port that nothing listens on now.
# Sourced by start-test-servers before the start_* functions run.
db_free_port() {
  local port
  while :; do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
}

# db_wait_port PORT SECONDS: waits until something accepts on the port.
db_wait_port() {
  local port=$1 tries=$(( $2 * 10 ))
  while (( tries-- > 0 )); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "db_wait_port: nothing listens on $port" >&2
  return 1
}
