"""What the loopback soaks share: each variant (a served binary under a name) runs in a
process of its own beside the others, so that the clients of one server never wait on
another's, on a database, port and directory of its own; the server of each is stopped and its
directory removed at the end."""
import argparse, json, os, shutil, subprocess, sys, tempfile


def variant_parser(doc):
    """The command line every soak shares: its variants, where the figures go (--json), and
    the one variant a process of its own runs (--one NAME OUT)."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("variants", nargs="+", help="NAME=BINARY[:VAR=VALUE,...]")
    ap.add_argument("--json", help="write every variant's figures here")
    ap.add_argument("--one", nargs=2, help=argparse.SUPPRESS)
    return ap


def parse_variant(text):
    """NAME=BINARY[:VAR=VALUE[,VAR=VALUE...]] as (name, absolute binary, environment)."""
    name, _, rest = text.partition("=")
    binary, _, envs = rest.partition(":")
    return name, os.path.abspath(binary), dict(e.split("=", 1) for e in envs.split(",") if e)


def start_server(kind, name, binary, env_extra, ports, **settings):
    """The served binary in a new directory (its database, static files and manifests there),
    on a port of the range `ports` picked by name and process, with `settings` and then the
    variant's own environment; answers (process, directory, port)."""
    tmp = tempfile.mkdtemp(prefix=f"kestrune-{kind}-{name}-")
    port = ports.start + (abs(hash(name)) + os.getpid()) % len(ports)
    env = dict(os.environ, DATABASE_URL=f"sqlite:{tmp}/kestrune.db", KESTRUNE_PORT=str(port), NOLT_MANIFEST_DIR=tmp,
               KESTRUNE_STATIC=f"{tmp}/static", SPDLOG_LEVEL="warn", **settings)
    env.update(env_extra)
    server = subprocess.Popen([binary], env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return server, tmp, port


def stop_server(server, tmp):
    server.terminate()
    try:
        server.wait(10)
    except subprocess.TimeoutExpired:
        server.kill()
    shutil.rmtree(tmp, ignore_errors=True)


def run_variants(script, names, args):
    """Runs `script ARGS --one NAME OUT` for every name at once; answers their JSON results
    in the order of `names` ({"variant": name, "failed": True} for one that wrote none)."""
    outdir = tempfile.mkdtemp(prefix="kestrune-variants-")
    procs = []
    for name in names:
        out = os.path.join(outdir, name + ".json")
        procs.append((name, out, subprocess.Popen([sys.executable, script, *args, "--one", name, out])))
    results = []
    for name, out, p in procs:
        p.wait()
        if os.path.exists(out):
            with open(out) as f:
                results.append(json.load(f))
        else:
            results.append({"variant": name, "failed": True})
    shutil.rmtree(outdir, ignore_errors=True)
    return results
