# start_mongodb: the MongoDB wire-protocol test server of tests/mongo_server
# (Node; in memory, no authentication). Exports MORVO_TEST_MONGO_PORT.
start_mongodb() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../tests/mongo_server" && pwd)"
  [ -d "$dir/node_modules" ] || (cd "$dir" && npm ci --no-audit --no-fund >/dev/null)
  local port
  port="$(db_free_port)"
  node "$dir/server.js" --port "$port" >"$MORVO_TEST_TMP/mongo.log" 2>&1 &
  local pid=$!
  STOP+=("kill $pid")
  db_wait_port "$port" 10 || { cat "$MORVO_TEST_TMP/mongo.log" >&2; return 1; }
  export MORVO_TEST_MONGO_PORT="$port"
}
