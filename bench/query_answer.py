#!/usr/bin/env python3
"""execute_query answer speed, measured against the databases' own CLIs.

SQLite: SELECT * over 1,000,000 rows x 8 mixed columns from a file, Morvo
(through `morvo --stdio`) against `sqlite3 -json` of the same query.
PostgreSQL: the same shape, 200,000 rows, against `psql -At -c`.
The two commands alternate in one run; the ratio is Morvo's median time over
the CLI's. Peak memory of Morvo is compared with the size of its answer.

Run under the test servers so PostgreSQL is there:
    scripts/start-test-servers python3 bench/query_answer.py
(without MORVO_TEST_PG_PORT the PostgreSQL half is skipped).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MORVO = os.environ.get("MORVO_BINARY", os.path.join(ROOT, "build", "morvo"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))

SHAPE_SQL = """
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {rows})
SELECT i AS id,
       printf('name-%015d', i) AS name,
       i * 0.25 AS amount,
       date('2020-01-01', '+' || (i % 2000) || ' days') AS day,
       json_object('k', i % 97, 'tag', 'x') AS doc,
       i % 1000 AS bucket,
       printf('code-%06d', i % 999983) AS code,
       (i % 10) / 3.0 AS ratio
FROM n
"""


class Morvo:
    def __init__(self):
        # Buffered: an unbuffered pipe reads a 100 MB answer line byte by byte.
        self.proc = subprocess.Popen([MORVO, "--stdio"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.next_id = 1

    def call(self, cmd, args):
        rid = self.next_id
        self.next_id += 1
        line = json.dumps({"id": rid, "cmd": cmd, "args": args}) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        return answer

    def status(self, key):
        """A /proc status figure of the process, in bytes."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def rss(self):
        """Resident memory now: the idle process before a query."""
        return self.status("VmRSS")

    def close(self):
        # VmHWM starts over at exec; ru_maxrss from wait4 would also count the
        # forked Python before exec, which may be large by then.
        peak = self.status("VmHWM")
        self.proc.stdin.close()
        self.proc.wait()
        return peak


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def run_cli(argv):
    # Read through a pipe like Morvo's answer is: output sent to /dev/null
    # skips the copy that Morvo's timing includes.
    return subprocess.run(argv, stdout=subprocess.PIPE, check=True)


def measure(name, morvo_call, cli_argv):
    morvo_times, cli_times, answer_size = [], [], 0
    for _ in range(ROUNDS):
        t, answer = timed(morvo_call)
        if b'"ok"' not in answer[:200] and not answer.startswith(b'{"id":') :
            sys.exit(f"{name}: unexpected answer {answer[:200]!r}")
        if b',"err":' in answer[:100]:
            sys.exit(f"{name}: {answer[:300]!r}")
        answer_size = len(answer)
        morvo_times.append(t)
        t, _ = timed(lambda: run_cli(cli_argv))
        cli_times.append(t)
    m, c = statistics.median(morvo_times), statistics.median(cli_times)
    print(f"{name}: morvo {m:.3f}s, cli {c:.3f}s, ratio {m / c:.2f}, answer {answer_size / 1e6:.1f} MB")
    return answer_size


def report_peak(name, peak, idle, size):
    # The idle process (libraries, runtime) is tens of MB whatever the answer;
    # what the answers cost is the peak above it.
    print(f"{name} peak memory {peak / 1e6:.0f} MB = {peak / size:.2f} x answer; "
          f"above the idle {idle / 1e6:.0f} MB: {(peak - idle) / size:.2f} x answer")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "bench.sqlite")
        subprocess.run(["sqlite3", db, "CREATE TABLE t AS " + SHAPE_SQL.format(rows=1_000_000)], check=True)
        morvo = Morvo()
        env_home = {"XDG_DATA_HOME": tmp}
        os.environ.update(env_home)
        conn = json.loads(morvo.call("connect", {"config": {
            "id": "bench", "name": "bench", "db_type": "sqlite", "host": "", "port": 0,
            "username": "", "password": "", "database": "", "filename": db, "ssh_tunnel": None}}))
        if "ok" not in conn:
            sys.exit(f"connect failed: {conn}")
        cid = conn["ok"]
        idle = morvo.rss()
        q = {"connectionId": cid, "database": "", "query": "SELECT * FROM t", "queryId": "q"}
        size = measure("sqlite 1,000,000 x 8", lambda: morvo.call("execute_query", q),
                       ["sqlite3", "-json", db, "SELECT * FROM t"])
        peak = morvo.close()
        report_peak("sqlite", peak, idle, size)

        port = os.environ.get("MORVO_TEST_PG_PORT")
        if not port:
            print("postgresql: skipped (MORVO_TEST_PG_PORT not set)")
            return
        user = os.environ["MORVO_TEST_PG_USER"]
        password = os.environ["MORVO_TEST_PG_PASSWORD"]
        dbname = os.environ["MORVO_TEST_PG_DATABASE"]
        env = dict(os.environ, PGPASSWORD=password)
        pg_shape = (
            "CREATE TABLE IF NOT EXISTS bench_t AS SELECT i AS id, lpad(i::text, 20, 'n') AS name, "
            "i * 0.25::float8 AS amount, (date '2020-01-01' + (i % 2000))::text AS day, "
            "json_build_object('k', i % 97, 'tag', 'x')::text AS doc, i % 1000 AS bucket, "
            "'code-' || (i % 999983) AS code, (i % 10) / 3.0::float8 AS ratio "
            "FROM generate_series(1, 200000) AS i")
        subprocess.run(["psql", "-h", "127.0.0.1", "-p", port, "-U", user, "-d", dbname, "-qAt",
                        "-c", pg_shape], check=True, env=env)
        morvo = Morvo()
        conn = json.loads(morvo.call("connect", {"config": {
            "id": "bench-pg", "name": "bench", "db_type": "postgresql", "host": "127.0.0.1",
            "port": int(port), "username": user, "password": password, "database": dbname,
            "filename": None, "ssh_tunnel": None}}))
        if "ok" not in conn:
            sys.exit(f"connect failed: {conn}")
        idle = morvo.rss()
        q = {"connectionId": conn["ok"], "database": dbname, "query": "SELECT * FROM bench_t",
             "queryId": "q"}
        os.environ["PGPASSWORD"] = password
        size = measure("postgresql 200,000 x 8", lambda: morvo.call("execute_query", q),
                       ["psql", "-h", "127.0.0.1", "-p", port, "-U", user, "-d", dbname, "-At",
                        "-c", "SELECT * FROM bench_t"])
        peak = morvo.close()
        report_peak("postgresql", peak, idle, size)


if __name__ == "__main__":
    main()
