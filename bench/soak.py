#!/usr/bin/env python3
"""A soak of the served binary over loopback: clients do what a shop does (drafts, finalize,
PDF, UBL, payments, lists, reports, dashboard, bank import and confirm, integration sales,
exports and ZIP archives) at a fixed offered rate for a bounded time, while the server's RSS,
threads and descriptors are sampled; then the load stops and RSS is read again after 30 s.

Several servers can run side by side in one run (same machine, same moment), one per
variant, so that their figures compare under the same load of the machine:

    bench/soak.py --minutes 10 base=/path/to/old/kestrune glibc=build/release/kestrune \\
        jemalloc=build/release/kestrune:LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2

A variant is NAME=BINARY[:VAR=VALUE[,VAR=VALUE...]]; each gets its own database, port and
clients. Prints one line of figures per variant and a JSON summary (--json FILE)."""
import http.client, json, os, random, statistics, subprocess, sys, threading, time

from variants import parse_variant, run_variants, start_server, stop_server, variant_parser

PASSWORD = "soak-admin-password"


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def sample(pid):
    st = proc_status(pid)
    return {"rss_mb": int(st["VmRSS"].split()[0]) / 1024, "anon_mb": int(st["RssAnon"].split()[0]) / 1024,
            "threads": int(st["Threads"]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


def slope_mb_per_min(samples, since, key="rss_mb"):
    pts = [(s["t"], s[key]) for s in samples if s["t"] >= since]
    if len(pts) < 3:
        return 0.0
    mt = statistics.fmean(t for t, _ in pts)
    mr = statistics.fmean(r for _, r in pts)
    num = sum((t - mt) * (r - mr) for t, r in pts)
    den = sum((t - mt) ** 2 for t, _ in pts)
    return num / den * 60 if den else 0.0


class Client:
    """One keep-alive connection; reconnects after a closed one."""

    def __init__(self, port, headers):
        self.port, self.headers, self.conn = port, headers, None

    def call(self, method, path, body=None, extra=None):
        data = None if body is None else (body if isinstance(body, (bytes, str)) else json.dumps(body))
        headers = dict(self.headers)
        if extra:
            headers.update(extra)
        if data is not None:
            headers["Content-Type"] = "application/json"
        for attempt in range(2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                self.conn.request(method, path, body=data, headers=headers)
                r = self.conn.getresponse()
                payload = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                return r.status, payload
            except (http.client.HTTPException, OSError):
                if self.conn:
                    self.conn.close()
                self.conn = None
                if attempt == 1:
                    return 0, b""
        return 0, b""


class Shop:
    """Shared state of one variant's clients: the documents they made."""

    def __init__(self):
        self.lock = threading.Lock()
        self.drafts, self.numbered, self.relations = [], [], []
        self.sales = 0

    def take_draft(self):
        with self.lock:
            return self.drafts.pop() if self.drafts else None

    def pick(self, items, n=1):
        with self.lock:
            if not items:
                return []
            return [random.choice(items) for _ in range(n)]


def draft_body(relation, n_lines):
    lines = [{"line_nr": i + 1, "description": f"Regel {i + 1} werkzaamheden", "quantity": str(1 + i % 3),
              "unit_price": f"{10 + i * 7}.50", "vat": "standard" if i % 4 else "reduced"} for i in range(n_lines)]
    return {"kind": "invoice", "relation_id": relation, "issue_date": "2026-03-01", "due_date": "2026-03-31",
            "reference": "soak", "lines": lines}


def camt(entries):
    body = "".join(f"<Ntry><NtryRef>{ref}</NtryRef><Amt Ccy=\"EUR\">{amount}</Amt>"
                   f"<CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2026-03-05</Dt></BookgDt>"
                   f"<NtryDtls><TxDtls><RmtInf><Ustrd>{text}</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>"
                   for ref, amount, text in entries)
    return ("<?xml version=\"1.0\"?><Document><BkToCstmrStmt><Stmt><Acct><Id><IBAN>NL91ABNA0417164300</IBAN></Id>"
            "</Acct>" + body + "</Stmt></BkToCstmrStmt></Document>")


def step(kind, c, api, shop, rnd):
    """One request of the mix; answers (route name, status)."""
    if kind == "draft":
        rel = shop.pick(shop.relations)[0]
        s, b = c.call("POST", "/api/v1/invoices", draft_body(rel, rnd.randint(1, 5)))
        if s == 200:
            with shop.lock:
                shop.drafts.append(json.loads(b)["id"])
        return kind, s
    if kind == "finalize":
        d = shop.take_draft()
        if not d:
            return step("draft", c, api, shop, rnd)
        s, _ = c.call("POST", f"/api/v1/invoices/{d}/finalize", {})
        if s == 200:
            with shop.lock:
                shop.numbered.append(d)
        return kind, s
    if kind in ("pdf", "ubl", "get", "payment"):
        ids = shop.pick(shop.numbered)
        if not ids:
            return step("draft", c, api, shop, rnd)
        if kind == "get":
            return kind, c.call("GET", f"/api/v1/invoices/{ids[0]}")[0]
        if kind == "payment":
            return kind, c.call("POST", f"/api/v1/invoices/{ids[0]}/payments", {"amount": "5.00", "method": "bank"})[0]
        return kind, c.call("GET", f"/api/v1/invoices/{ids[0]}/{kind}")[0]
    if kind == "sale":
        with shop.lock:
            shop.sales += 1
            n = shop.sales
        body = {"external_ref": f"web-{os.getpid()}-{n}", "issue_date": "2026-03-02",
                "customer": {"external_ref": f"cust-{n % 50}", "name": f"Klant {n % 50}"},
                "lines": [{"description": "Koffie", "quantity": "2", "unit_price": "4.50"},
                          {"description": "Filter", "unit_price": "1.25", "vat": "zero"}], "paid": n % 2 == 0}
        return kind, c.call("POST", "/api/v1/integration/sales", body, api)[0]
    if kind == "relation":
        s, b = c.call("POST", "/api/v1/relations", {"name": f"Relatie {rnd.randint(1, 10**6)}", "city": "Utrecht"})
        if s == 200:
            with shop.lock:
                shop.relations.append(json.loads(b)["id"])
        return kind, s
    if kind == "bank":
        ids = shop.pick(shop.numbered, 2)
        tag = rnd.randint(1, 10**9)
        content = camt([(f"s{tag}-{i}", "12.34", f"Factuur {i}") for i in range(len(ids) or 1)])
        s, _ = c.call("POST", "/api/v1/bankimport", {"content": content, "filename": "afschrift.xml"})
        if s == 200 and ids:
            s2, b = c.call("GET", "/api/v1/bankimport/entries")
            if s2 == 200:
                items = json.loads(b).get("items", [])
                if items:
                    entry = rnd.choice(items)
                    c.call("POST", f"/api/v1/bankimport/entries/{entry['id']}/confirm", {"invoice_id": ids[0]})
        return kind, s
    if kind == "zip":
        ids = shop.pick(shop.numbered, 10)
        if not ids:
            return step("draft", c, api, shop, rnd)
        return kind, c.call("POST", "/api/v1/export/invoices.zip", {"ids": sorted(set(ids))})[0]
    paths = {"list": "/api/v1/invoices", "open_items": "/api/v1/reports/open-items",
             "vat": "/api/v1/reports/vat?from=2026-01-01&to=2026-12-31", "dashboard": "/api/v1/dashboard/summary",
             "csv": "/api/v1/export/invoices.csv", "relations": "/api/v1/relations",
             "unmatched": "/api/v1/bankimport/entries"}
    return kind, c.call("GET", paths[kind])[0]


# Weights of the mix: about a quarter of the requests add a document.
MIX = {"draft": 20, "finalize": 12, "sale": 3, "get": 12, "pdf": 6, "ubl": 4, "payment": 6, "relation": 3,
       "bank": 3, "unmatched": 2, "list": 3, "open_items": 2, "vat": 2, "dashboard": 3, "csv": 1,
       "relations": 3, "zip": 1}


def run_variant(name, binary, env_extra, minutes, clients, rate, after, out_path):
    server, tmp, port = start_server("soak", name, binary, env_extra, range(19000, 19900),
                                     KESTRUNE_ADMIN_PASSWORD=PASSWORD, KESTRUNE_SINGLE_USER="1")
    result = {"variant": name}
    try:
        boot = Client(port, {})
        for _ in range(300):
            if boot.call("GET", "/api/v1/health")[0] == 200:
                break
            time.sleep(0.1)
        idle = sample(server.pid)["rss_mb"]
        s, b = boot.call("POST", "/api/v1/api-keys", {"name": "soak"})
        api = {"Authorization": f"Bearer {json.loads(b)['token']}"} if s == 200 else {}
        shop = Shop()
        s, b = boot.call("POST", "/api/v1/relations", {"name": "Jansen", "city": "Utrecht", "country": "NL"})
        shop.relations.append(json.loads(b)["id"])
        kinds = list(MIX)
        weights = [MIX[k] for k in kinds]
        lat = {k: [] for k in kinds}
        statuses = {}
        lock = threading.Lock()
        end = time.monotonic() + minutes * 60
        t0 = time.monotonic()

        def client(i):
            rnd = random.Random(i)
            c = Client(port, {})
            interval = clients / rate
            due = time.monotonic() + rnd.random() * interval
            while True:
                now = time.monotonic()
                if now >= end:
                    break
                if due > now:
                    time.sleep(min(due - now, end - now))
                    continue
                due += interval
                kind = rnd.choices(kinds, weights)[0]
                started = time.monotonic()
                route, status = step(kind, c, api, shop, rnd)
                took = time.monotonic() - started
                with lock:
                    lat[route].append(took)
                    statuses.setdefault(route, {}).setdefault(status, 0)
                    statuses[route][status] += 1

        threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(clients)]
        for t in threads:
            t.start()
        samples = []
        wal = f"{tmp}/kestrune.db-wal"
        wal_samples = []  # (seconds, MB) once a second: the WAL's length is the write path's backlog
        next_rss = 0.0
        while any(t.is_alive() for t in threads):
            now = time.monotonic() - t0
            wal_samples.append((round(now), os.path.getsize(wal) / 2**20 if os.path.exists(wal) else 0.0))
            if now >= next_rss:
                s = sample(server.pid)
                s["t"] = now
                samples.append(s)
                next_rss = now + 5
            time.sleep(1)
        for t in threads:
            t.join()
        load_secs = time.monotonic() - t0
        end_rss = sample(server.pid)["rss_mb"]
        time.sleep(after)
        rest = sample(server.pid)
        docs = json.loads(boot.call("GET", "/api/v1/invoices")[1] or b'{"items":[]}')["items"]
        total = sum(sum(v.values()) for v in statuses.values())
        errors = sum(n for v in statuses.values() for st, n in v.items() if st == 0 or st >= 500)
        refused = sum(n for v in statuses.values() for st, n in v.items() if 400 <= st < 500)
        all_lat = sorted(x for v in lat.values() for x in v)
        window = min(10 * 60, load_secs * 2 / 3)
        result.update({
            "minutes": minutes, "clients": clients, "offered_rate": rate, "requests": total,
            "throughput": total / load_secs, "errors": errors, "refused_4xx": refused, "documents": len(docs),
            "rss_idle_mb": idle, "rss_peak_mb": max(s["rss_mb"] for s in samples), "rss_end_mb": end_rss,
            f"rss_after_{after}s_mb": rest["rss_mb"], "slope_mb_per_min": slope_mb_per_min(samples, load_secs - window),
            "anon_slope_mb_per_min": slope_mb_per_min(samples, load_secs - window, "anon_mb"),
            "slope_window_min": window / 60, "threads": [min(s["threads"] for s in samples), rest["threads"]],
            "fds": [min(s["fds"] for s in samples), max(s["fds"] for s in samples), rest["fds"]],
            "p50_ms": 1000 * all_lat[len(all_lat) // 2] if all_lat else 0,
            "p99_ms": 1000 * all_lat[len(all_lat) * 99 // 100] if all_lat else 0,
            "route_p50_ms": {k: round(1000 * statistics.median(v), 1) for k, v in lat.items() if v},
            "route_p99_ms": {k: round(1000 * sorted(v)[len(v) * 99 // 100], 1) for k, v in lat.items() if v},
            "wal_max_mb": max((mb for _, mb in wal_samples), default=0.0),
            "wal_samples": [(t, round(mb, 1)) for t, mb in wal_samples[::10]],
            "db_mb": os.path.getsize(f"{tmp}/kestrune.db") / 2**20,
            "statuses": statuses, "rss_samples": [(round(s["t"]), round(s["rss_mb"], 1), round(s["anon_mb"], 1)) for s in samples]})
        integrity = subprocess.run(["sqlite3", f"{tmp}/kestrune.db", "PRAGMA integrity_check"], capture_output=True,
                                   text=True)
        result["integrity"] = integrity.stdout.strip() or integrity.stderr.strip()
    finally:
        stop_server(server, tmp)
    with open(out_path, "w") as f:
        json.dump(result, f)


def main():
    ap = variant_parser(__doc__)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--rate", type=float, default=52,
                    help="offered requests per second per variant; about a quarter add a document")
    ap.add_argument("--after", type=int, default=30, help="seconds of rest before the last RSS reading")
    args = ap.parse_args()
    if args.minutes <= 0 or args.minutes > 60:
        sys.exit("--minutes must be above 0 and at most 60")

    specs = [parse_variant(v) for v in args.variants]
    if args.one:
        name, out = args.one
        spec = next(s for s in specs if s[0] == name)
        run_variant(spec[0], spec[1], spec[2], args.minutes, args.clients, args.rate, args.after, out)
        return
    results = run_variants(__file__, [name for name, _, _ in specs],
                           [*args.variants, "--minutes", str(args.minutes), "--clients", str(args.clients), "--rate",
                            str(args.rate), "--after", str(args.after)])
    for r in results:
        if r.get("failed"):
            print(f"{r['variant']}: failed")
            continue
        print(f"{r['variant']}: {r['requests']} requests, {r['throughput']:.1f}/s, errors {r['errors']}, "
              f"4xx {r['refused_4xx']}, documents {r['documents']}, p50 {r['p50_ms']:.1f} ms, p99 {r['p99_ms']:.0f} ms; "
              f"RSS idle {r['rss_idle_mb']:.0f} MB, peak {r['rss_peak_mb']:.0f}, end {r['rss_end_mb']:.0f}, "
              f"{args.after} s after {r[f'rss_after_{args.after}s_mb']:.0f}; slope {r['slope_mb_per_min']:.2f} MB/min "
              f"over the last {r['slope_window_min']:.1f} min (anonymous {r['anon_slope_mb_per_min']:.2f}); threads {r['threads']}, fds {r['fds']}; "
              f"integrity {r['integrity']}")
        print(f"  p50 per route (ms): {r['route_p50_ms']}")
        print(f"  p99 per route (ms): {r['route_p99_ms']}")
        print(f"  WAL: most {r['wal_max_mb']:.1f} MB on a database of {r['db_mb']:.1f} MB; every 10 s: {r['wal_samples']}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
