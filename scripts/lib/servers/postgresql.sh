# start_postgresql: two PostgreSQL 15 clusters on loopback, one plain and one
# with TLS (self-signed certificate). Password login (scram-sha-256) for the
# user postgres. Exports MORVO_TEST_PG_PORT, MORVO_TEST_PG_TLS_PORT,
# MORVO_TEST_PG_TLS_CERT (the TLS cluster's certificate), MORVO_TEST_PG_USER,
# MORVO_TEST_PG_PASSWORD and MORVO_TEST_PG_DATABASE.
start_postgresql() {
  local bin
  bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
  local base="$MORVO_TEST_TMP/pg"
  mkdir -p "$base"
  printf '%s\n' morvo-pg-secret > "$base/pwfile"
  chown -R postgres: "$base"

  export MORVO_TEST_PG_USER=postgres
  export MORVO_TEST_PG_PASSWORD=morvo-pg-secret
  export MORVO_TEST_PG_DATABASE=morvo_test

  local name port
  for name in plain tls; do
    port="$(db_free_port)"
    runuser -u postgres -- "$bin/initdb" -D "$base/$name" -U postgres --pwfile="$base/pwfile" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$base/$name-initdb.log" 2>&1 ||
      { cat "$base/$name-initdb.log" >&2; return 1; }
    if [ "$name" = tls ]; then
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
        -keyout "$base/tls/server.key" -out "$base/tls/server.crt" >/dev/null 2>&1
      chown postgres: "$base/tls/server.key" "$base/tls/server.crt"
      chmod 600 "$base/tls/server.key"
      printf '%s\n' "ssl = on" "ssl_cert_file = 'server.crt'" "ssl_key_file = 'server.key'" \
        >> "$base/tls/postgresql.conf"
      export MORVO_TEST_PG_TLS_PORT="$port"
      export MORVO_TEST_PG_TLS_CERT="$base/tls/server.crt"
    else
      export MORVO_TEST_PG_PORT="$port"
    fi
    runuser -u postgres -- "$bin/pg_ctl" -D "$base/$name" -l "$base/$name.log" -w \
      -o "-p $port -k $base -c listen_addresses=127.0.0.1" start >/dev/null ||
      { cat "$base/$name.log" >&2; return 1; }
    STOP+=("runuser -u postgres -- '$bin/pg_ctl' -D '$base/$name' -m immediate stop")
    runuser -u postgres -- "$bin/psql" -h "$base" -p "$port" -U postgres -qAt \
      -c "CREATE DATABASE morvo_test" >/dev/null
  done
}
