# start_redis: two Redis 7 servers on loopback, one open and one that needs
# a password, with an extra ACL user. Exports MORVO_TEST_REDIS_PORT,
# MORVO_TEST_REDIS_AUTH_PORT, MORVO_TEST_REDIS_PASSWORD,
# MORVO_TEST_REDIS_ACL_USER and MORVO_TEST_REDIS_ACL_PASSWORD.
start_redis() {
  local base="$MORVO_TEST_TMP/redis"
  mkdir -p "$base/open" "$base/auth"
  local port auth_port
  port="$(db_free_port)"
  redis-server --port "$port" --bind 127.0.0.1 --dir "$base/open" --daemonize yes \
    --pidfile "$base/open.pid" --logfile "$base/open.log" --save '' --appendonly no >/dev/null
  STOP+=("kill \$(cat '$base/open.pid')")
  auth_port="$(db_free_port)"
  printf '%s\n' "user default on >morvo-redis-secret ~* &* +@all" \
    "user morvo on >morvo-acl-secret ~* &* +@all" > "$base/users.acl"
  redis-server --port "$auth_port" --bind 127.0.0.1 --dir "$base/auth" --daemonize yes \
    --pidfile "$base/auth.pid" --logfile "$base/auth.log" --save '' --appendonly no \
    --aclfile "$base/users.acl" >/dev/null
  STOP+=("kill \$(cat '$base/auth.pid')")
  db_wait_port "$port" 10 && db_wait_port "$auth_port" 10 || return 1
  export MORVO_TEST_REDIS_PORT="$port"
  export MORVO_TEST_REDIS_AUTH_PORT="$auth_port"
  export MORVO_TEST_REDIS_PASSWORD=morvo-redis-secret
  export MORVO_TEST_REDIS_ACL_USER=morvo
  export MORVO_TEST_REDIS_ACL_PASSWORD=morvo-acl-secret
}
