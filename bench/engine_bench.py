"""The shell against the bare engine and against rg, in one run.

The real shell (tolvane-e2e) and the bare probe (engine_probe: one web view, one custom scheme
answering at once, none of our code) run under Xvfb on pages served by the same harness
(tests/e2e/harness.py). Rounds interleave, in a new random order each round: one shell process,
one probe process, rg --files -j1 on the notes vault, the listing's native stages
(listing_bench --stages) and the 5 MiB call's native stages (payload_bench --stages). Every
figure is the median of its samples over all rounds; the page times with performance.now().

Then memory: one fresh shell process per tree lists it once, and the peak resident size
(VmHWM) of the shell process and of the engine's web process is read from /proc before and
after, next to the native listing's (listing_bench --rss: ru_maxrss of a child process).

Usage: engine_bench.py --shell tolvane-e2e --probe engine_probe --listing-bench EXE
           --payload-bench EXE --vault NOTES_VAULT --small SMALL_20K --many SMALL_200K
           [--port P] [--rounds N] [--json-out FILE] [--roads-only BYTES,...]

With --roads-only, only the probe runs: its roads for listings of the given sizes, to find
where the script road starts to beat the scheme response.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Harness  # noqa: E402

LARGE = 5 * 1024 * 1024
ROAD_SIZES = [100_000, 2_000_000, 20_000_000]

COMMON = r"""
const now = () => performance.now();
const P = %(params)s;
async function report(name, value) {
  await fetch('/report', {method: 'POST', body: JSON.stringify({name: name, value: value})});
}
// Asks the driver to read the processes' memory now, and waits until it has.
async function sample(label) {
  await report('sample', {label: label});
  for (;;) {
    const state = await (await fetch('/state')).json();
    if (state[label]) return;
    await new Promise(r => setTimeout(r, 20));
  }
}
function text(size, tag) {
  const line = '- a line of a note ' + tag + ' with a \u20ac sign and \u00e9 accents\n';
  let s = '';
  while (s.length < size) s += line;
  return s.slice(0, size);
}
function shuffle(xs) {
  for (let i = xs.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [xs[i], xs[j]] = [xs[j], xs[i]];
  }
  return xs;
}
"""

SHELL_PAGE = r"""<!doctype html><html><body><script>
const C = window.__CASEMENT__;
%(common)s
const list = () => C.invoke('tolvane_fs_list_files', {vaultPath: P.vault});
const small = () => C.invoke('plugin:app|version');
// Small calls after a warm-up, timed in batches of 100 (the page's clock has 1 ms steps).
async function smallBatches() {
  for (let i = 0; i < 20; i++) await small();
  const times = [];
  for (let b = 0; b < P.batches; b++) {
    const t = now();
    for (let i = 0; i < 100; i++) await small();
    times.push((now() - t) / 100);
  }
  return times;
}
async function run() {
  const out = {variant: P.variant};
  let t;
  if (P.mode === 'memory') {
    await sample('before');
    t = now();
    const r = await list();
    out.list_ms = now() - t;
    out.entries = r.files.length;
    window.held = r;  // the page holds the result while its memory is read
    await sample('after');
    return out;
  }
  if (P.mode === 'warmup') {
    await list();
    return out;
  }
  // A fresh process whose first and only call is a listing, which finds the hash cache empty.
  if (P.mode === 'cold') {
    t = now();
    await list();
    out.cold = now() - t;
    return out;
  }
  // A fresh process: the first listing finds the hash cache empty. Variant B makes one small
  // call first, so the first call's own cost after a page load shows on its own, then times
  // small calls on a page as fresh as the bare engine's (no listing made or held yet).
  if (P.variant === 'B') {
    t = now();
    await small();
    out.first_small = now() - t;
    out.small_fresh = await smallBatches();
  }
  t = now();
  let r = await list();
  out.cold = now() - t;
  out.entries = r.files.length;
  out.warm = [];
  for (let i = 0; i < P.warm; i++) {
    t = now();
    r = await list();
    out.warm.push(now() - t);
  }
  const listing = JSON.stringify(r);
  out.listing_chars = listing.length;
  out.parse = [];
  for (let i = 0; i < 3; i++) {
    t = now();
    JSON.parse(listing);
    out.parse.push(now() - t);
  }
  out.small = await smallBatches();
  const big = text(P.large, 'big');
  const args = {args: {vaultPath: P.writeVault, relPath: 'large.md', content: big}};
  const readArgs = {vaultPath: P.writeVault, relPath: 'large.md'};
  await C.invoke('tolvane_fs_write_file', args);
  await C.invoke('tolvane_fs_read_file', readArgs);
  // Writes one after another, then reads one after another, as the bare engine's page makes its
  // requests and then its replies: a read timed right after a write would also pay for the
  // garbage of the write's 5 MiB body.
  out.write = [];
  out.read = [];
  out.stringify = [];
  for (let i = 0; i < P.big; i++) {
    t = now();
    JSON.stringify(args);
    out.stringify.push(now() - t);
    t = now();
    await C.invoke('tolvane_fs_write_file', args);
    out.write.push(now() - t);
  }
  for (let i = 0; i < P.big; i++) {
    t = now();
    const got = await C.invoke('tolvane_fs_read_file', readArgs);
    out.read.push(now() - t);
    if (got.content.length !== big.length) throw new Error('read gave ' + got.content.length);
  }
  return out;
}
run().then(async out => {
  await report('shell', out);
  await C.invoke('plugin:process|exit', {code: 0});
}).catch(e => report('error', String(e && e.message || e)));
</script></body></html>"""

PROBE_PAGE = r"""<!doctype html><html><body><script>
%(common)s
const post = (path, body) => fetch('probe://localhost' + path, {method: 'POST', body: body,
    headers: {'Content-Type': 'application/json'}});
let got, textParse = 0;
window.__probeReply = v => { got = v; };
window.__probeReplyWith = (id, ok, v) => { got = v; };
window.__probeReplyText = (id, s) => { const t = now(); got = JSON.parse(s); textParse = now() - t; };
async function small() {
  const r = await post('/small', JSON.stringify({}));
  return JSON.parse(await r.text());
}
// Which kept texts are all ASCII already: their ASCII road would be their value road.
const plainAscii = {};
async function make(name, query, body) {
  const r = await post('/' + query + (query.includes('?') ? '&' : '?') + 'name=' + name, body);
  if (!r.ok) throw new Error('probe could not keep ' + name);
  const kept = await r.json();
  plainAscii[name] = kept.ascii;
  return kept.bytes;
}
// The roads from native to page, each until the page holds the parsed value: the scheme
// response read as text and parsed; script evaluation of the JSON as the only argument of a
// call, after a statement naming the call (a shape the engine parses as JSON, as it does the
// shell's answer script, whose one argument holds the call's id and the value); the same value
// after other arguments of the call; script evaluation
// of the JSON as a string that the page parses; the value road with every character beyond
// ASCII written as an escape. Each script differs from the one before.
// A road by script: the probe evaluates the kept JSON in the script shape `as`, then finishes
// the request with 202.
const byScript = as => async name => {
  got = undefined;
  const t0 = now();
  const r = await post('/script?as=' + as + '&name=' + name, '{}');
  await r.text();
  if (r.status !== 202 || got === undefined) throw new Error('no script answer for ' + name);
  return {total: now() - t0};
};
const roads = {
  scheme: async name => {
    const t0 = now();
    const r = await post('/reply?name=' + name, '{}');
    const s = await r.text();
    const t1 = now();
    got = JSON.parse(s);
    return {total: now() - t0, parse: now() - t1};
  },
  value: byScript('named'),
  call: byScript('call'),
  ascii: byScript('ascii'),
  string: async name => Object.assign(await byScript('string')(name), {parse: textParse}),
};
async function run() {
  const out = {};
  let t = now();
  await small();
  out.first_small = now() - t;
  if (P.mode === 'warmup') return out;
  for (let i = 0; i < 20; i++) await small();
  out.small = [];
  for (let b = 0; b < P.batches; b++) {
    t = now();
    for (let i = 0; i < 100; i++) await small();
    out.small.push((now() - t) / 100);
  }
  // The write's body, as the shell's page sends it.
  const big = text(P.large, 'big');
  const args = {args: {vaultPath: P.writeVault, relPath: 'large.md', content: big}};
  await post('/request', JSON.stringify(args));
  out.request = [];
  for (let i = 0; i < P.big; i++) {
    t = now();
    const r = await post('/request', JSON.stringify(args));
    JSON.parse(await r.text());
    out.request.push(now() - t);
  }
  // Answers kept by the probe: the read's answer (the same note), a listing of the shell's
  // size, and listings at the road sizes.
  const kept = {};
  kept.read = await make('read', 'keep', JSON.stringify(
      {content: big, mtimeMs: 1730000000000, contentHash: '0123456789abcdef'}));
  kept.listing = await make('listing', 'make?kind=listing&bytes=' + P.listingBytes, '{}');
  for (const size of P.roadSizes) {
    kept['l' + size] = await make('l' + size, 'make?kind=listing&bytes=' + size, '{}');
  }
  out.kept = kept;
  out.roads = {};
  for (const name of Object.keys(kept)) {
    const reps = kept[name] > 10e6 ? P.bigRoadReps : P.roadReps;
    const res = {scheme: [], value: [], call: [], ascii: [], string: [], scheme_parse: [],
                 string_parse: []};
    // The script with other arguments before the value is too slow for the largest size; a
    // text all in ASCII has no ASCII road of its own.
    const names = Object.keys(roads).filter(road => (road !== 'call' || kept[name] < 10e6) &&
                                                    (road !== 'ascii' || !plainAscii[name]));
    for (const road of names) await roads[road](name);
    for (let i = 0; i < reps; i++) {
      for (const road of shuffle(names.slice())) {
        const m = await roads[road](name);
        res[road].push(m.total);
        if (m.parse !== undefined) res[road + '_parse'].push(m.parse);
      }
    }
    got = undefined;
    out.roads[name] = res;
  }
  return out;
}
run().then(async out => {
  await report('probe', out);
  await post('/exit', '{}');
}).catch(e => report('error', String(e && e.message || e)));
</script></body></html>"""


class BenchError(Exception):
    pass


def median(xs):
    return statistics.median(xs) if xs else float("nan")


# ---- processes and their memory --------------------------------------------------------------

def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces and parentheses.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def memory_of_tree():
    """{comm: {"hwm_kb", "rss_kb", "cpu_s"}} for the shell or probe, and the engine's web and
    network processes, below this process."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    for pid in descendants(os.getpid()):
        try:
            with open("/proc/%d/status" % pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        # After "(comm) ": state is field 3; utime and stime are fields 14 and 15.
        times = stat[stat.rindex(")") + 2:].split()[11:13]
        comm = fields.get("Name", "").strip()
        if comm not in ("tolvane-e2e", "engine_probe", "WebKitWebProces", "WebKitNetworkPr"):
            continue
        kb = lambda key: int(fields.get(key, "0 kB").split()[0])  # noqa: E731
        out[comm] = {"hwm_kb": kb("VmHWM"), "rss_kb": kb("VmRSS"),
                     "cpu_s": (int(times[0]) + int(times[1])) / tick}
    return out


class Page:
    """One process on one page: reads memory when the page asks, ends when it reported."""

    def __init__(self, harness, final):
        self.harness = harness
        self.final = final
        self.samples = {}

    def __call__(self, reports):
        for r in reports:
            if r.get("name") == "sample":
                label = r["value"]["label"]
                if label not in self.samples:
                    self.samples[label] = memory_of_tree()
                    self.harness.state[label] = True
        return any(r.get("name") in (self.final, "error") for r in reports)


def launch(harness, command, page, final, env, params, timeout=600):
    html = page % {"common": COMMON % {"params": json.dumps(params)}}
    harness.pages = {"/": ("text/html; charset=utf-8", html),
                     "/probe": ("text/html; charset=utf-8", html)}
    harness.state.clear()
    watcher = Page(harness, final)
    run = harness.launch(command, env=env, timeout=timeout, grace=5, until=watcher)
    reports = run.by_name()
    if final not in reports:
        raise BenchError("%s: no figures (%s)\n%s" % (command[0], reports.get("error"),
                                                      run.stderr[-3000:]))
    return reports[final]["value"], watcher.samples


def read_tree(root):
    """Reads every file under `root`, so that the page cache holds the tree as it does for the
    runs of rg, which come one after another: the system may drop pages that went unread for a
    while, and a cold listing (one with an empty hash cache) must not read them from disk."""
    for folder, _, names in os.walk(root):
        for name in names:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    while f.read(1 << 20):
                        pass
            except OSError:
                pass


def time_command(command, cwd=None, runs=5):
    out = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
        out.append((time.perf_counter() - start) * 1000)
    return out


def json_of(command):
    return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


# ---- the run ---------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "probe", "listing-bench", "payload-bench", "vault", "small", "many"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, default=47311)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--json-out")
    parser.add_argument("--roads-only", metavar="BYTES,...",
                        help="time only the bare engine's roads, for listings of these sizes")
    opts = parser.parse_args()
    quick = opts.rounds < 4

    tmp = tempfile.mkdtemp(prefix="tolvane-engine-bench-")
    try:
        return run(opts, tmp, quick)
    except BenchError as e:
        print("engine_bench: %s" % e)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run(opts, tmp, quick):
    vault = os.path.realpath(opts.vault)
    write_vault = os.path.realpath(os.path.join(tmp, "write-vault"))
    os.makedirs(write_vault)
    trees = {"20k notes": vault, "20k small files": os.path.realpath(opts.small),
             "200k small files": os.path.realpath(opts.many)}
    # Both programs get the same fresh home; the shell remembers the benchmark's vaults as
    # chosen ones.
    env = {"TV_LOG": "warn"}
    for key in ("HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        env[key] = os.path.join(tmp, key.lower())
        os.makedirs(env[key])
    state = os.path.join(env["XDG_STATE_HOME"], "inc.morvel.tolvane")
    os.makedirs(state)
    with open(os.path.join(state, "vaults.json"), "w") as f:
        json.dump([write_vault] + list(trees.values()), f)

    shell_cmd = [opts.shell]
    with Harness({}, port=opts.port) as h:
        probe_cmd = [opts.probe, h.url("/probe")]
        common = {"vault": vault, "writeVault": write_vault, "large": LARGE, "warm": 5,
                  "batches": 5, "big": 3 if quick else 6, "roadReps": 3 if quick else 6,
                  "bigRoadReps": 2 if quick else 3, "roadSizes": ROAD_SIZES}

        if opts.roads_only:
            return roads_only(opts, h, env, dict(common, listingBytes=100_000),
                              [int(x) for x in opts.roads_only.split(",")])

        # Warm-up, not counted: the programs' libraries and the trees into the page cache.
        stages = [json_of([opts.listing_bench, "--stages", vault, "1"])]
        listing_bytes = stages[0]["encoded_bytes"]
        common["listingBytes"] = listing_bytes
        launch(h, shell_cmd, SHELL_PAGE, "shell", env, dict(common, mode="warmup"))
        launch(h, probe_cmd, PROBE_PAGE, "probe", env, dict(common, mode="warmup"))
        time_command(["rg", "--files", "-j1"], cwd=vault, runs=2)

        shell, probe, rg, payload, cold = [], [], [], [], []
        stages = []
        for rnd in range(opts.rounds):
            tasks = ["shell", "cold", "probe", "rg", "stages", "payload"]
            random.shuffle(tasks)
            for task in tasks:
                if task == "cold":
                    read_tree(vault)
                    cold.append(launch(h, shell_cmd, SHELL_PAGE, "shell", env,
                                       dict(common, mode="cold"))[0]["cold"])
                elif task == "shell":
                    variant = "AB"[rnd % 2]
                    read_tree(vault)
                    shell.append(launch(h, shell_cmd, SHELL_PAGE, "shell", env,
                                        dict(common, mode="time", variant=variant))[0])
                elif task == "probe":
                    probe.append(launch(h, probe_cmd, PROBE_PAGE, "probe", env,
                                        dict(common, mode="time"))[0])
                elif task == "rg":
                    rg += time_command(["rg", "--files", "-j1"], cwd=vault)
                elif task == "stages":
                    stages.append(json_of([opts.listing_bench, "--stages", vault, "2"]))
                else:
                    payload.append(json_of([opts.payload_bench, "--stages", write_vault, "3"]))

        memory = []
        for label, tree in trees.items():
            native = subprocess.run([opts.listing_bench, "--rss", tree], check=True,
                                    capture_output=True, text=True).stdout.split()
            native = dict(zip(native[0::2], (int(x) for x in native[1::2])))
            value, samples = launch(h, shell_cmd, SHELL_PAGE, "shell", env,
                                    dict(common, mode="memory", vault=tree))
            memory.append({"tree": label, "native": native, "page": value, "samples": samples})

    figures = summarise(shell, probe, rg, stages, payload, memory, listing_bytes, cold)
    if opts.json_out:
        with open(opts.json_out, "w") as f:
            json.dump({"figures": figures, "shell": shell, "cold": cold, "probe": probe, "rg": rg,
                       "stages": stages, "payload": payload, "memory": memory}, f, indent=1)
    return 0


def pooled(runs, key):
    return [x for r in runs for x in r[key]]


def print_roads(probe, sizes):
    road = lambda name, kind: median(pooled([r["roads"][name] for r in probe], kind))  # noqa: E731
    print("\nroads from native to page, bare engine, until the page holds the parsed value (ms)")
    print("  scheme: response body, text, JSON.parse (the parse alone in brackets); value: script"
          " evaluation of\n  id = N; f(<json>); after args: of f(N, true, <json>); ascii: the value"
          " road with every character\n  beyond ASCII as an escape (- for a text all in ASCII);"
          " string: of f(N, '<json>') and JSON.parse")
    cell = lambda x, width: ("%*.2f" % (width, x)) if x == x else "%*s" % (width, "-")  # noqa: E731
    print("  %-10s %10s %10s %8s %8s %11s %8s %8s %8s" % (
        "reply", "bytes", "scheme", "(parse)", "value", "after args", "ascii", "string", "(parse)"))
    kept = probe[0]["kept"]
    for name in ["l%d" % s for s in sizes if "l%d" % s in probe[0]["kept"]] + ["listing", "read"]:
        label = {"listing": "listing", "read": "5 MiB read"}.get(name, "listing")
        print("  %-10s %10d %s %s %s %s %s %s %s" % (
            label, kept[name], cell(road(name, "scheme"), 10), cell(road(name, "scheme_parse"), 8),
            cell(road(name, "value"), 8), cell(road(name, "call"), 11),
            cell(road(name, "ascii"), 8), cell(road(name, "string"), 8),
            cell(road(name, "string_parse"), 8)))


def roads_only(opts, h, env, common, sizes):
    """Only the probe's roads, at the given sizes: where the script road starts to beat the
    scheme response."""
    probe_cmd = [opts.probe, h.url("/probe")]
    params = dict(common, roadSizes=sizes)
    launch(h, probe_cmd, PROBE_PAGE, "probe", env, dict(params, mode="warmup"))
    probe = [launch(h, probe_cmd, PROBE_PAGE, "probe", env, dict(params, mode="time"))[0]
             for _ in range(opts.rounds)]
    print_roads(probe, sizes)
    return 0


def summarise(shell, probe, rg_samples, stages, payload, memory, listing_bytes, cold_only):
    rg = median(rg_samples)
    n = lambda key: median(pooled(stages, key))  # noqa: E731
    p = lambda key: median(pooled(payload, key))  # noqa: E731
    road = lambda name, kind: median(pooled([r["roads"][name] for r in probe], kind))  # noqa: E731
    warm_page = median(pooled(shell, "warm"))
    # Every first call of a fresh process: the variant A rounds' and the processes that only list.
    cold_a = median([r["cold"] for r in shell if r["variant"] == "A"] + cold_only)
    cold_b = median([r["cold"] for r in shell if r["variant"] == "B"])
    first_small = median([r["first_small"] for r in shell if "first_small" in r])
    small_shell, small_probe = median(pooled(shell, "small")), median(pooled(probe, "small"))
    small_fresh = median(pooled([r for r in shell if "small_fresh" in r], "small_fresh"))
    write, read = median(pooled(shell, "write")), median(pooled(shell, "read"))
    request = median(pooled(probe, "request"))
    flush = p("flush")
    reply_roads = {k: road("read", k) for k in ("scheme", "value", "call", "ascii", "string")}
    fastest_reply = min(x for x in reply_roads.values() if x == x)
    entries = shell[0]["entries"]
    print("rounds: %d, in random order each round; medians over all rounds' samples (ms)" %
          len(shell))
    print("the machine may be busy with other work: read the ratios, not the absolute times")

    rows = [
        ("warm listing through the page / rg", warm_page, rg, 3.0,
         "%d entries, invoke until the page holds the result; rg --files -j1 %.1f ms" %
         (entries, rg)),
        ("cold listing through the page / rg", cold_a, rg, 6.0,
         "a fresh shell process, its first call; %d processes" % (
             len(cold_only) + sum(1 for r in shell if r["variant"] == "A"))),
        ("warm listing in process / rg", n("warm"), rg, 1.0, ""),
        ("cold listing in process / (rg + read and hash)", n("cold"), rg + n("read_hash"), 0.5,
         "read and hash serially %.1f ms" % n("read_hash")),
        ("small invoke / bare small round trip", small_fresh, small_probe, 1.2,
         "plugin:app|version against a POST answered at once, both pages fresh; after the "
         "listings %.2f ms" % small_shell),
        ("5 MiB write_file - flushes / bare request", write - flush, request, 1.3,
         "write %.1f ms, its flushes %.1f ms (measured natively)" % (write, flush)),
        ("5 MiB read_file / fastest bare 5 MiB reply", read, fastest_reply, 1.2,
         "fastest road: %s" % min((k for k in reply_roads if reply_roads[k] == reply_roads[k]),
                                  key=reply_roads.get)),
    ]
    print("\n%-48s %9s %9s %7s %7s  %s" % ("measure", "ms", "against", "ratio", "goal", ""))
    figures = {}
    for label, value, against, goal, note in rows:
        ratio = value / against
        figures[label] = {"ms": value, "against_ms": against, "ratio": ratio, "goal": goal}
        print("%-48s %9.2f %9.2f %6.2fx %6.2fx  %s%s" % (
            label, value, against, ratio, goal, "met" if ratio <= goal else "MISSED",
            ("  (" + note + ")") if note else ""))

    print("\nlisting of %d notes, by stage (ms)" % entries)
    walk, walk_stat, cache, warm, cold = n("walk"), n("walk_stat"), n("cache"), n("warm"), n("cold")
    # The parts add up on the calling thread alone; the listing spreads them over its workers.
    warm_alone, cold_alone = n("warm_serial"), n("cold_serial")
    workers = stages[0].get("workers", 0) if stages else 0
    encode = n("encode")
    lit, sch, stri = road("listing", "value"), road("listing", "scheme"), road("listing", "string")
    call = road("listing", "call")
    page_parse = median(pooled(shell, "parse"))
    stage_rows = [
        ("walk (in process)", walk),
        ("metadata: one stat per file", walk_stat - walk),
        ("cache lookups (in the listing's batches)", cache),
        ("entries and the rest of the warm listing", warm_alone - walk_stat - cache),
        ("= warm listing by the calling thread alone", warm_alone),
        ("read and hash on cache misses (cold - warm, alone)", cold_alone - warm_alone),
        ("= cold listing by the calling thread alone", cold_alone),
        ("warm listing in process (%d workers beside the walk)" % workers, warm),
        ("cold listing in process (%d workers beside the walk)" % workers, cold),
        ("encode the result (%d bytes)" % listing_bytes, encode),
        ("bare engine, same bytes: scheme response + parse", sch),
        ("  of which the page's JSON.parse", road("listing", "scheme_parse")),
        ("bare engine, same bytes: script value, the call's only argument", lit),
        ("bare engine, same bytes: script value after other arguments", call),
        ("bare engine, same bytes: script string + parse", stri),
        ("  of which the page's JSON.parse", road("listing", "string_parse")),
        ("page: JSON.parse of the result's text, in the shell", page_parse),
        ("warm through the page", warm_page),
        ("  beyond warm + encode + the script value road", warm_page - warm - encode - lit),
        ("  beyond warm + encode + the cheapest road", warm_page - warm - encode - min(lit, sch, stri)),
        ("cold through the page, first call (A)", cold_a),
        ("cold through the page after small calls (B)", cold_b),
        ("  beyond cold + encode + the script value road (A)", cold_a - cold - encode - lit),
        ("first small call after the page loaded: shell", first_small),
        ("first small call after the page loaded: bare engine",
         median([r["first_small"] for r in probe])),
    ]
    for label, value in stage_rows:
        print("  %-68s %9.2f" % (label, value))

    print("\n5 MiB call, by stage (ms)")
    call_rows = [
        ("page: JSON.stringify of the write's arguments", median(pooled(shell, "stringify"))),
        ("bare request of the same body (stringify included)", request),
        ("native: one copy of the body (%d bytes)" % payload[0]["body_bytes"], p("copy")),
        ("native: the shell's parse and decoding of the arguments (copied out)", p("parse")),
        ("native: the same, the arguments moved out of the parsed value", p("parse_take")),
        ("native: UTF-8 check of the content as a read makes it", p("utf8")),
        ("  (a write's content is checked by the parse; the plain decoder alone)",
         p("utf8_decoder")),
        ("native: content hash", p("hash")),
        ("native: write_file (flushes included)", p("write")),
        ("native: the flushes alone (fdatasync, rename, fsync folder)", flush),
        ("write through the page", write),
        ("  beyond bare request + parse + write_file", write - request - p("parse") - p("write")),
        ("native: read_file", p("read")),
        ("native: encode the read's answer", p("encode_read")),
        ("native: the bridge's check of that answer in its script (UTF-8)", p("answer_check")),
        ("  (the full check that answers of other handlers get)", p("answer_check_any")),
        ("native: the script's ASCII form", p("answer_ascii")),
        ("bare reply, same bytes: scheme response + parse", reply_roads["scheme"]),
        ("bare reply, same bytes: script value, the call's only argument", reply_roads["value"]),
        ("bare reply, same bytes: script value after other arguments", reply_roads["call"]),
        ("bare reply, same bytes: script value in ASCII alone", reply_roads["ascii"]),
        ("bare reply, same bytes: script string + parse", reply_roads["string"]),
        ("read through the page", read),
        ("  beyond read_file + encode + check + ASCII form + the ASCII road",
         read - p("read") - p("encode_read") - p("answer_check") - p("answer_ascii") -
         reply_roads["ascii"]),
        ("small invoke through the page, page fresh (B)", small_fresh),
        ("small invoke through the page, after six listings of the vault", small_shell),
        ("bare small round trip", small_probe),
    ]
    for label, value in call_rows:
        print("  %-68s %9.2f" % (label, value))
    beyond = write - request - p("parse") - p("write")
    print("  (the write's time beyond the bare request, one parse and the work is worth %.1f "
          "copies of the body)" % (beyond / p("copy")))

    print_roads(probe, ROAD_SIZES)

    print("\npeak resident memory of one listing; a fresh shell process for each tree. native: the"
          " in-process listing's\n  peak (ru_maxrss of a child process); shell and web process:"
          " VmHWM before -> after the call (MB); B/entry:\n  growth of the peak over the resident"
          " size before, per entry")
    print("  %-17s %7s %8s %9s %8s %15s %8s %15s %8s %9s" % (
        "tree", "files", "content", "native", "B/entry", "shell", "B/entry", "web process",
        "B/entry", "page ms"))
    for m in memory:
        nat, s, entries = m["native"], m["samples"], max(m["page"]["entries"], 1)
        cells = []
        for proc in ("tolvane-e2e", "WebKitWebProces"):
            before, after = s["before"].get(proc), s["after"].get(proc)
            if before and after:
                cells += ["%6.1f -> %6.1f" % (before["hwm_kb"] / 1024, after["hwm_kb"] / 1024),
                          "%8.0f" % ((after["hwm_kb"] - before["rss_kb"]) * 1024 / entries)]
            else:
                cells += ["%15s" % "-", "%8s" % "-"]
        print("  %-17s %7d %5.0f MB %6.1f MB %8.0f %s %s %s %s %9.0f" % (
            m["tree"], nat["files"], nat["bytes"] / 1e6, nat["rss_after_kb"] / 1024,
            (nat["rss_after_kb"] - nat["rss_before_kb"]) * 1024 / max(nat["files"], 1),
            cells[0], cells[1], cells[2], cells[3], m["page"]["list_ms"]))
    return figures


if __name__ == "__main__":
    sys.exit(main())
