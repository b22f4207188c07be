#!/usr/bin/env python3
"""Slow downloads beside a writer, over loopback against the served binary: clients on slow
links (a small receive buffer, reading at about 20 KB/s) each fetch the relation list (about
5.4 MB, one streamed answer) while one signed-in client makes a small write every 50 ms. Each
round starts its slow readers together and ends when the last of them is done; a first round
without readers is the writes' anchor. Prints, per round, the writes' latency (each passes
the session check first), their failures, how many downloads arrived whole and how long they
took, and the WAL's largest size (its bound is 16 MB).

    bench/slow_readers.py new=build/release/kestrune [base=/path/to/old/kestrune] \\
        [--readers 5,8,12] [--rate 20000] [--list-mb 5.4]

A variant is NAME=BINARY[:VAR=VALUE[,VAR=VALUE...]] (TMPDIR=/dev/shm, say, to spool in
memory); each gets its own database, port and clients, and runs in a process of its own beside
the others (same machine, same moment)."""
import http.client, json, os, socket, subprocess, threading, time

from variants import parse_variant, run_variants, start_server, stop_server, variant_parser

PASSWORD = "slow-readers-admin-password"
ANCHOR_SECONDS = 20


def dechunk(body):
    """The body of a chunked answer, and whether its last chunk arrived."""
    out, at = bytearray(), 0
    while True:
        eol = body.find(b"\r\n", at)
        if eol < 0:
            return bytes(out), False
        size = int(body[at:eol], 16)
        if size == 0:
            return bytes(out), body[eol:eol + 4] == b"\r\n\r\n"
        if eol + 2 + size + 2 > len(body):
            return bytes(out), False
        out += body[eol + 2:eol + 2 + size]
        at = eol + 2 + size + 2


def get_list(port, session, rate=None, rcvbuf=None):
    """GET /api/v1/relations on a connection of its own, read at `rate` bytes a second when
    given; answers (body, whole, seconds)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(120)
    started = time.monotonic()
    s.connect(("127.0.0.1", port))
    s.sendall(f"GET /api/v1/relations HTTP/1.1\r\nHost: x\r\nx-session-id: {session}\r\n"
              "Connection: close\r\n\r\n".encode())
    data = bytearray()
    try:
        while True:
            piece = s.recv(4096)
            if not piece:
                break
            data += piece
            if rate:
                # Read no faster than `rate` since the start.
                ahead = len(data) / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
    except OSError:
        pass
    s.close()
    took = time.monotonic() - started
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    if b"transfer-encoding: chunked" in head.lower():
        body, whole = dechunk(body)
    else:
        length = next((int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")), -1)
        whole = length == len(body)
    return body, whole, took


def seed(db, port, session, list_mb):
    """Relations until the list is about `list_mb` MB, written straight into the database."""
    def insert(first, count):
        sql = (f"WITH RECURSIVE n(i) AS (SELECT {first} UNION ALL SELECT i + 1 FROM n WHERE i < {first + count - 1}) "
               "INSERT INTO relations (company_id, id, name, contact, email, telephone, street, postal_code, city, "
               "country, iban) SELECT 'default', printf('REL-%06d', i), 'Bedrijf ' || i || ' B.V.', 'J. de Vries', "
               "'info' || i || '@bedrijf.example', '030-' || (1000000 + i), 'Lange Nieuwstraat ' || (i % 400 + 1), "
               "printf('%04d AB', 1000 + i % 9000), 'Utrecht', 'NL', printf('NL%02dABNA%010d', i % 97, i) FROM n;")
        subprocess.run(["sqlite3", "-cmd", ".timeout 10000", db, sql], check=True)
    insert(1, 2000)
    body, _, _ = get_list(port, session)
    count = max(2000, int(2000 * list_mb * 1e6 / len(body)))
    if count > 2000:
        insert(2001, count - 2000)
    body, whole, _ = get_list(port, session)
    return body, whole, count


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, len(values) * p // 100)] if values else 0.0


def run_variant(name, binary, env_extra, rounds, rate, rcvbuf, list_mb, out_path):
    server, tmp, port = start_server("slow", name, binary, env_extra, range(19900, 19990),
                                     KESTRUNE_ADMIN_PASSWORD=PASSWORD)
    result = {"variant": name, "rounds": []}
    try:
        conn = None
        for _ in range(300):
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                conn.request("POST", "/api/v1/auth/login", json.dumps({"username": "admin", "password": PASSWORD}),
                             {"Content-Type": "application/json"})
                r = conn.getresponse()
                session = json.loads(r.read())["session_id"]
                break
            except (OSError, ValueError, KeyError, http.client.HTTPException):
                time.sleep(0.1)
        expected, whole, count = seed(f"{tmp}/kestrune.db", port, session, list_mb)
        result.update({"relations": count, "list_bytes": len(expected), "list_whole": whole})
        wal = f"{tmp}/kestrune.db-wal"
        headers = {"x-session-id": session, "Content-Type": "application/json"}

        for readers in [0] + rounds:
            stop = threading.Event()
            lat, failed, wal_max = [], [], [0.0]

            def writer():
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                due, n = time.monotonic(), 0
                while not stop.is_set():
                    n += 1
                    started = time.monotonic()
                    try:
                        # Into another company: the list the slow readers read stays as it was.
                        c.request("POST", "/api/v1/relations?company_id=schrijver",
                                  json.dumps({"name": f"Schrijver {readers}-{n}"}), headers)
                        r = c.getresponse()
                        r.read()
                        status = r.status
                    except (OSError, http.client.HTTPException):
                        c.close()
                        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                        status = 0
                    lat.append((time.monotonic() - started, started - round_start))
                    if status != 200:
                        failed.append(status)
                    due += 0.05
                    time.sleep(max(0.0, due - time.monotonic()))

            def sample_wal():
                while not stop.is_set():
                    if os.path.exists(wal):
                        wal_max[0] = max(wal_max[0], os.path.getsize(wal) / 2**20)
                    time.sleep(0.5)

            round_start = time.monotonic()
            background = [threading.Thread(target=writer), threading.Thread(target=sample_wal)]
            for t in background:
                t.start()
            downloads = []

            def download():
                body, whole, took = get_list(port, session, rate, rcvbuf)
                downloads.append({"whole": whole and body == expected, "bytes": len(body), "seconds": took})

            if readers == 0:
                time.sleep(ANCHOR_SECONDS)
            else:
                threads = [threading.Thread(target=download) for _ in range(readers)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
            stop.set()
            for t in background:
                t.join()
            took = [t for t, _ in lat]
            slowest = max(lat, default=(0.0, 0.0))
            result["rounds"].append({
                "readers": readers, "writes": len(lat), "write_failures": len(failed), "failed_statuses": failed,
                "write_p50_ms": 1000 * percentile(took, 50), "write_p99_ms": 1000 * percentile(took, 99),
                "write_max_ms": 1000 * slowest[0], "write_max_at_s": slowest[1], "whole": sum(d["whole"] for d in downloads),
                "download_s": [round(min((d["seconds"] for d in downloads), default=0), 1),
                               round(max((d["seconds"] for d in downloads), default=0), 1)],
                "shortest_mb": min((d["bytes"] for d in downloads), default=0) / 1e6, "wal_max_mb": wal_max[0]})
            time.sleep(2)
    finally:
        stop_server(server, tmp)
    with open(out_path, "w") as f:
        json.dump(result, f)


def main():
    ap = variant_parser(__doc__)
    ap.add_argument("--readers", default="5,8,12", help="slow readers of each round, after the anchor")
    ap.add_argument("--rate", type=int, default=20000, help="bytes a second each slow reader reads")
    ap.add_argument("--rcvbuf", type=int, default=16384, help="the slow readers' receive buffer")
    ap.add_argument("--list-mb", type=float, default=5.4)
    args = ap.parse_args()
    rounds = [int(n) for n in args.readers.split(",") if n]
    specs = {name: (binary, env) for name, binary, env in map(parse_variant, args.variants)}
    if args.one:
        name, out = args.one
        run_variant(name, *specs[name], rounds, args.rate, args.rcvbuf, args.list_mb, out)
        return
    results = run_variants(__file__, list(specs), [*args.variants, "--readers", args.readers, "--rate", str(args.rate),
                                                   "--rcvbuf", str(args.rcvbuf), "--list-mb", str(args.list_mb)])
    for r in results:
        if r.get("failed"):
            print(f"{r['variant']}: failed")
            continue
        print(f"{r['variant']}: {r['relations']} relations, list {r['list_bytes'] / 1e6:.2f} MB")
        for x in r["rounds"]:
            print(f"  {x['readers']:2d} slow readers: {x['writes']} writes, p50 {x['write_p50_ms']:.1f} ms, "
                  f"p99 {x['write_p99_ms']:.1f} ms, max {x['write_max_ms']:.0f} ms ({x['write_max_at_s']:.1f} s into "
                  f"the round), failed {x['write_failures']}; "
                  f"whole {x['whole']}/{x['readers']} in {x['download_s'][0]}-{x['download_s'][1]} s "
                  f"(shortest {x['shortest_mb']:.2f} MB); WAL at most {x['wal_max_mb']:.1f} MB")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
