#!/usr/bin/env python3
"""Probes the served binary as a hostile client would, over loopback, and prints figures:
health latency under dripping and idle connections, unfinished bodies, throttle memory,
login timing of unknown and known names, and the process's RSS before and after concurrent
logins. Usage: bench/transport_probe.py path/to/kestrune (a Release build)."""
import resource, json, os, socket, statistics, subprocess, sys, tempfile, threading, time, random, string

BIN = os.path.abspath(sys.argv[1])
PORT = 18000 + os.getpid() % 1000
PASSWORD = "probe-admin-password"


def rss_mb(pid, field="VmRSS:"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024


def reset_peak(pid):
    """Starts the kernel's peak RSS (VmHWM) anew from the current RSS."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def request(raw, timeout=15):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    s.sendall(raw)
    return read_all(s)


def read_all(s):
    """Everything the server sends until it closes; closes the socket."""
    out = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            out += b
    except (socket.timeout, ConnectionResetError):
        pass
    s.close()
    return out


def call(method, path, body=None, session=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    data = b""
    if session:
        head += f"x-session-id: {session}\r\n"
    if body is not None:
        data = json.dumps(body).encode()
        head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
    answer = request(head.encode() + b"\r\n" + data)
    status = int(answer[9:12]) if len(answer) > 12 else 0
    return status, answer.split(b"\r\n\r\n", 1)[-1]


def health_ms(samples=9):
    took = []
    for _ in range(samples):
        t0 = time.perf_counter()
        status, _ = call("GET", "/api/v1/health")
        took.append((time.perf_counter() - t0) * 1000)
        assert status == 200, status
    return statistics.median(took), max(took)


def open_many(n):
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", PORT))
        socks.append(s)
    return socks


def main():
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    tmp = tempfile.mkdtemp(prefix="kestrune-probe-")
    env = dict(os.environ, DATABASE_URL=f"sqlite:{tmp}/kestrune.db", KESTRUNE_PORT=str(PORT), NOLT_MANIFEST_DIR=tmp,
               KESTRUNE_ADMIN_PASSWORD=PASSWORD, KESTRUNE_STATIC=f"{tmp}/static")
    server = subprocess.Popen([BIN], env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                if call("GET", "/api/v1/health")[0] == 200:
                    break
            except OSError:
                time.sleep(0.05)
        print(f"idle RSS: {rss_mb(server.pid):.1f} MB")
        print("health alone: median %.1f ms, max %.1f ms" % health_ms())

        # 1,000 connections dripping a head, one byte every 3 s, for 12 s (past the deadline).
        drippers = open_many(1000)
        stop = threading.Event()
        def drip():
            head = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
            k = 0
            while not stop.is_set():
                for s in drippers:
                    try:
                        s.send(head[k % len(head):k % len(head) + 1])
                    except OSError:
                        pass
                k += 1
                stop.wait(3)
        t = threading.Thread(target=drip)
        t.start()
        time.sleep(1)
        print("health under 1,000 dripping connections: median %.1f ms, max %.1f ms" % health_ms())
        time.sleep(11)
        print("health after the head deadline (12 s): median %.1f ms, max %.1f ms" % health_ms())
        stop.set()
        t.join()
        closed = 0
        for s in drippers:
            s.setblocking(False)
            try:
                if s.recv(1) == b"":
                    closed += 1
            except BlockingIOError:
                pass
            except OSError:
                closed += 1
            s.close()
        print(f"dripping connections closed by the server after 12 s: {closed} of 1000")

        idle = open_many(1000)
        time.sleep(0.5)
        print("health under 1,000 idle connections: median %.1f ms, max %.1f ms" % health_ms())
        for s in idle:
            s.close()

        status, body = call("POST", "/api/v1/auth/login", {"username": "admin", "password": PASSWORD})
        session = json.loads(body)["session_id"]
        def relation_count():
            st, b = call("GET", "/api/v1/relations", session=session)
            return len(json.loads(b)["items"]) if st == 200 else -1
        before = relation_count()
        shapes = {
            "Content-Length 200, 18 bytes sent, client closes": (b"Content-Length: 200\r\n", b'{"name":"TRUNC-A"}', True),
            "chunked without its last chunk, client closes": (b"Transfer-Encoding: chunked\r\n", b'12\r\n{"name":"TRUNC-B"}\r\n', True),
            "claimed 2 GB, 19 bytes sent, client closes": (b"Content-Length: 2000000000\r\n", b'{"name":"TRUNC-C"} ', True),
            "chunk size not hexadecimal": (b"Transfer-Encoding: chunked\r\n", b'zz\r\n{"name":"TRUNC-D"}\r\n0\r\n\r\n', False),
            "two different Content-Length": (b"Content-Length: 18\r\nContent-Length: 5\r\n", b'{"name":"TRUNC-E"}', False),
        }
        for name, (framing, data, half_close) in shapes.items():
            s = socket.create_connection(("127.0.0.1", PORT), timeout=40)
            s.sendall(b"POST /api/v1/relations HTTP/1.1\r\nHost: 127.0.0.1\r\nx-session-id: " + session.encode() +
                      b"\r\nContent-Type: application/json\r\n" + framing + b"\r\n" + data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
            out = read_all(s)
            line = out.split(b"\r\n")[0].decode()
            text = out.split(b"\r\n\r\n", 1)[-1].decode()
            print(f"unfinished body, {name}: {line} / {text!r}")
        print(f"relations stored by unfinished bodies: {relation_count() - before}")

        # Login timing: unknown names against a known name with a wrong password (median of 50).
        def login_ms(name):
            t0 = time.perf_counter()
            call("POST", "/api/v1/auth/login", {"username": name, "password": "wrong"})
            return (time.perf_counter() - t0) * 1000
        # Alternated, so that both see the same load of a shared machine.
        unknown, known = [], []
        for i in range(50):
            if i % 4 == 0:  # the throttle allows five per window; a right login clears it
                call("POST", "/api/v1/auth/login", {"username": "admin", "password": PASSWORD})
            unknown.append(login_ms("nobody-%d" % i))
            known.append(login_ms("admin"))
        unknown = statistics.median(unknown)
        print("login, unknown name: median %.2f ms; known name, wrong password: median %.2f ms" %
              (unknown, statistics.median(known)))

        # RSS after 128 concurrent logins on fresh connections.
        before_rss = rss_mb(server.pid)
        reset_peak(server.pid)
        threads = [threading.Thread(target=call, args=("POST", "/api/v1/auth/login",
                                                         {"username": "admin", "password": PASSWORD}))
                   for _ in range(128)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        time.sleep(0.5)
        print(f"RSS before 128 concurrent logins: {before_rss:.1f} MB, peak: "
              f"{rss_mb(server.pid, 'VmHWM:'):.1f} MB, after: {rss_mb(server.pid):.1f} MB")

        # Throttle memory: 5,000 random names, then rounds of 20 logins with names of 1 MiB; a
        # throttle that kept whole names would grow by 20 MiB a round.
        before_rss = rss_mb(server.pid)
        def names(count, length):
            for _ in range(count):
                call("POST", "/api/v1/auth/login",
                     {"username": "".join(random.choices(string.ascii_letters, k=length)), "password": "x"})
        workers = [threading.Thread(target=names, args=(625, 12)) for _ in range(8)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        print(f"RSS before 5,000 random names: {before_rss:.1f} MB, after: {rss_mb(server.pid):.1f} MB")
        rounds = []
        for _ in range(4):
            workers = [threading.Thread(target=names, args=(5, 1 << 20)) for _ in range(4)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
            rounds.append("%.1f" % rss_mb(server.pid))
        print("RSS after each round of 20 names of 1 MiB: " + ", ".join(rounds) + " MB")
    finally:
        server.terminate()
        server.wait()


main()
