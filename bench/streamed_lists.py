#!/usr/bin/env python3
"""The answers that stream rows, each against the raw SELECTs of the same rows (every column
read as text, `anchor query` of the yardstick in ../shared/perf), round by round in the same
run: GET of the relation list, the invoice list, the open items, the bank entries, and the
CSV exports of invoices, relations and the catalog, at 1,000, 10,000 and 100,000 rows.

    bench/streamed_lists.py [--rounds 3] [--sizes 1000,10000,100000]
        [--groups documents,relations,catalog,bank] [--yardstick ../shared/perf]

The yardstick's variables apply (KESTRUNE_BIN, PERF_BUILD with its helpers built, PERF_TMP,
PERF_PORT). Each group of routes gets a server of its own, its rows put in with SQL and grown
size by size. Prints a JSON line per route and size: the answer's p50 over HTTP (one client,
keep-alive), its anchor's p50, the median and range of the per-round ratios, and the cost a
row."""
import argparse, json, os, sqlite3, sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

RUNS = {1000: 10, 10000: 5, 100000: 2}

HEADER_SQL = ("SELECT company_id, id, kind, number, source_id, relation_id, issue_date, due_date, currency, "
              "reference, notes, discount_pct, oss_country, status, prices_include_vat FROM invoices "
              "WHERE company_id = 'default' ORDER BY created_at DESC")
LINES_SQL = ("SELECT line_nr, line_type, description, quantity, unit, unit_price, vat, discount_pct, "
             "catalog_item_id, invoice_id FROM invoice_lines WHERE company_id = 'default' "
             "ORDER BY invoice_id, line_nr")
CATALOG_SQL = ("SELECT company_id, id, kind, description, unit, unit_price, vat, price_includes_vat "
               "FROM catalog_items WHERE company_id = 'default' ORDER BY description")
BANK_SQL = ("SELECT id, statement_id, booked_on, amount, currency, counterparty_name, counterparty_iban, "
            "description, structured_ref, status, matched_invoice_id FROM bank_entries "
            "WHERE company_id = 'default' ORDER BY booked_on DESC, created_at DESC")


def add_catalog(db, start, end):
    con = sqlite3.connect(db, timeout=30)
    con.executemany("INSERT INTO catalog_items (company_id, id, kind, description, unit, unit_price, vat) "
                    "VALUES ('default', ?, 'product', ?, 'stuk', ?, 'standard')",
                    ((f"c{i:07d}", f"Artikel {i}", f"{1 + i % 500}.{i % 100:02d}") for i in range(start, end)))
    con.commit()
    con.close()


def add_bank_entries(db, start, end):
    con = sqlite3.connect(db, timeout=30)
    con.execute("INSERT OR IGNORE INTO bank_statements (company_id, id, filename) VALUES ('default', 'S1', 'a.sta')")
    con.executemany("INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount, "
                    "counterparty_name, counterparty_iban, description) "
                    "VALUES ('default', ?, 'S1', ?, ?, ?, 'Klant B.V.', 'NL91ABNA0417164300', ?)",
                    ((f"e{i:07d}", f"ref{i}", f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d}",
                      f"{'-' if i % 2 else ''}{10 + i % 900}.{i % 100:02d}", f"Betaling {i}")
                     for i in range(start, end)))
    con.commit()
    con.close()


def groups(perf2):
    """Per group: how its rows grow, and its routes with their anchors' SELECTs."""
    return {
        "documents": (perf2.add_documents, [
            ("invoice list", "/api/v1/invoices?company_id=default", [HEADER_SQL, LINES_SQL]),
            ("open items", "/api/v1/reports/open-items?company_id=default", [HEADER_SQL, LINES_SQL]),
            ("invoices CSV", "/api/v1/export/invoices.csv?company_id=default", [HEADER_SQL, LINES_SQL]),
        ]),
        "relations": (perf2.add_relations, [
            ("relation list", "/api/v1/relations?company_id=default", [perf2.RELATION_SQL]),
            ("relations CSV", "/api/v1/export/relations.csv?company_id=default", [perf2.RELATION_SQL]),
        ]),
        "catalog": (add_catalog, [("catalog CSV", "/api/v1/catalog/export.csv?company_id=default", [CATALOG_SQL])]),
        "bank": (add_bank_entries, [
            ("bank entries", "/api/v1/bankimport/entries?company_id=default&status=", [BANK_SQL]),
        ]),
    }


def seed_documents_relation(db):
    con = sqlite3.connect(db, timeout=30)
    con.execute("INSERT OR IGNORE INTO relations (company_id, id, name) VALUES ('default', 'R1', 'Klant')")
    con.commit()
    con.close()


def run_group(perf, perf2, name, add_rows, routes, sizes, rounds):
    k = perf.Kestrune(perf.PORT)
    try:
        k.login()
        if name == "documents":
            seed_documents_relation(k.db)
        have = 0
        for size in sizes:
            add_rows(k.db, have, size)
            have = size
            runs = RUNS[size]
            for label, path, sqls in routes:
                status, body = perf.request(k.port, "GET", path, token=k.token)
                assert status == 200, (label, status, body[:200])
                rows = []
                for _ in range(rounds):
                    a = perf.anchor("query", k.db, runs, *sqls)
                    g = perf.loadgen(k.port, "GET", path=path, count=runs, clients=1, headers=[k.header()])
                    assert g["fail"] == 0, (label, g)
                    rows.append({"http_us": g["p50_us"], "raw_us": a["p50_us"], "ratio": g["p50_us"] / a["p50_us"],
                                 "load": perf.loadavg()})
                    perf.log(f"{label} {size}: http {g['p50_us']} raw {a['p50_us']} ratio {rows[-1]['ratio']:.2f}")
                http = perf2.med([x["http_us"] for x in rows])
                perf2.out({"figure": f"{label}, {size} rows", "bytes": len(body.encode()),
                           "http_p50_ms": round(http / 1000, 3),
                           "raw_select_p50_ms": round(perf2.med([x["raw_us"] for x in rows]) / 1000, 3),
                           "ratio": round(perf2.med([x["ratio"] for x in rows]), 2),
                           "ratio_range": [round(min(x["ratio"] for x in rows), 2),
                                           round(max(x["ratio"] for x in rows), 2)],
                           "us_per_row": round(http / size, 2),
                           "load": [min(x["load"] for x in rows), max(x["load"] for x in rows)]})
    finally:
        k.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sizes", default="1000,10000,100000")
    ap.add_argument("--groups", default="documents,relations,catalog,bank")
    ap.add_argument("--yardstick", default=os.path.join(ROOT, "..", "shared", "perf"))
    args = ap.parse_args()
    sys.path.insert(0, os.path.abspath(args.yardstick))
    import perf, perf2  # noqa: E402
    os.makedirs(perf.RESULTS, exist_ok=True)
    sizes = sorted(int(x) for x in args.sizes.split(","))
    table = groups(perf2)
    for name in args.groups.split(","):
        add_rows, routes = table[name]
        run_group(perf, perf2, name, add_rows, routes, sizes, args.rounds)


if __name__ == "__main__":
    main()
