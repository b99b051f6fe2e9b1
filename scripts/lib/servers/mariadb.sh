# start_mariadb: MariaDB 10.11 (standing in for MySQL) on loopback, without
# TLS. Exports MORVO_TEST_MYSQL_PORT, MORVO_TEST_MYSQL_USER,
# MORVO_TEST_MYSQL_PASSWORD and MORVO_TEST_MYSQL_DATABASE.
start_mariadb() {
  local base="$MORVO_TEST_TMP/mariadb"
  mkdir -p "$base/data"
  chown -R mysql: "$base"
  mariadb-install-db --no-defaults --user=mysql --datadir="$base/data" \
    --auth-root-authentication-method=normal --skip-test-db >"$base/install.log" 2>&1 ||
    { cat "$base/install.log" >&2; return 1; }
  local port
  port="$(db_free_port)"
  mariadbd --no-defaults --user=mysql --datadir="$base/data" --socket="$base/sock" \
    --pid-file="$base/pid" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --log-error="$base/error.log" >/dev/null 2>&1 &
  local pid=$!
  STOP+=("kill $pid; wait $pid")
  local tries=300
  until mariadb-admin --no-defaults -S "$base/sock" -uroot ping >/dev/null 2>&1; do
    (( tries-- > 0 )) || { cat "$base/error.log" >&2; return 1; }
    sleep 0.1
  done
  mariadb --no-defaults -S "$base/sock" -uroot <<'SQL'
CREATE DATABASE morvo_test;
CREATE USER 'morvo'@'%' IDENTIFIED BY 'morvo-my-secret';
GRANT ALL PRIVILEGES ON *.* TO 'morvo'@'%';
SQL
  export MORVO_TEST_MYSQL_PORT="$port"
  export MORVO_TEST_MYSQL_USER=morvo
  export MORVO_TEST_MYSQL_PASSWORD=morvo-my-secret
  export MORVO_TEST_MYSQL_DATABASE=morvo_test
}
