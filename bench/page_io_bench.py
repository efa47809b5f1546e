"""The vault commands as the page sees them: the real shell (tolvane-e2e) under Xvfb, its main
window on a page served here at its compiled-in app URL, timing each command through
window.__CASEMENT__.invoke against the bare transport moving the same bytes in the same run.

The bare transport from page to native is a POST of the same body to the IPC scheme naming a
command that does not exist: the bridge reads the body, checks it is JSON and rejects the call
at once, so it costs what any call costs before a command runs. Batches of the two sides
alternate, so load on the machine hits both alike; each figure is the median of its batches.

There is no bare transport from native to page in the shell (no command answers N bytes without
doing file work). A read is therefore set against the native read of the same note
(--native-read-ms, from files_bench in the same bench/run) and a small round trip; when the
framework's bridge bench program is given (--bridge-bench), its bare 5 MiB reply is shown too.

Usage: page_io_bench.py <tolvane-e2e> [--port 47311] [--native-read-ms X] [--native-write-ms Y]
                        [--native-small-writes-ms Z] [--native-push-ms W] [--bridge-bench EXE]
                  [--bridge-bench-script bridge_bench.py]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Harness  # noqa: E402

LARGE = 5 * 1024 * 1024
SMALL = 600

PAGE = r"""<!doctype html><html><body><script>
const C = window.__CASEMENT__;
const VAULT = %(vault)s;
const LARGE = %(large)d, SMALL = %(small)d, COUNT = 1000;
function text(size, tag, ascii) {
  const line = ascii ? '- a line of a note ' + tag + ' in plain ASCII text only\n'
                     : '- a line of a note ' + tag + ' with a \u20ac sign and \u00e9 accents\n';
  let s = '';
  while (s.length < size) s += line;
  return s.slice(0, size);
}
// The bare transport: the same body to a command the bridge does not know.
function bare(body) {
  return fetch('casement-ipc://localhost/bench_no_such_command', {method: 'POST', body: body,
    headers: {'Content-Type': 'application/json'}}).then(r => r.text());
}
const median = xs => xs.slice().sort((x, y) => x - y)[xs.length >> 1];
// Alternating batches of the two sides; ms per batch.
async function pair(batches, bareFn, invokeFn) {
  await bareFn(); await invokeFn();  // warm-up
  const a = [], b = [];
  for (let n = 0; n < batches; n++) {
    let t = performance.now();
    await bareFn();
    a.push(performance.now() - t);
    t = performance.now();
    await invokeFn();
    b.push(performance.now() - t);
  }
  return {bare: median(a), invoke: median(b), batches: batches};
}
async function hash(s) {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(s)));
  return Array.from(d.slice(0, 8), x => x.toString(16).padStart(2, '0')).join('');
}
(async () => {
  const out = {};
  const big = text(LARGE, 'big');
  const bigArgs = () => ({args: {vaultPath: VAULT, relPath: 'large.md', content: big}});

  out.write_large = await pair(9, () => bare(JSON.stringify(bigArgs())),
      () => C.invoke('tolvane_fs_write_file', bigArgs()));

  // The answer of a read is the note as JSON text; the bare side is a small round trip.
  const readArgs = {vaultPath: VAULT, relPath: 'large.md'};
  out.read_large = await pair(9, () => bare(JSON.stringify(readArgs)), async () => {
    const r = await C.invoke('tolvane_fs_read_file', readArgs);
    if (r.content.length !== big.length) throw new Error('read gave ' + r.content.length);
  });

  // The same in ASCII only, as the framework's own bridge bench moves it.
  const plain = text(LARGE, 'plain', true);
  const plainArgs = () => ({args: {vaultPath: VAULT, relPath: 'plain.md', content: plain}});
  out.write_large_ascii = await pair(5, () => bare(JSON.stringify(plainArgs())),
      () => C.invoke('tolvane_fs_write_file', plainArgs()));
  const plainRead = {vaultPath: VAULT, relPath: 'plain.md'};
  out.read_large_ascii = await pair(5, () => bare(JSON.stringify(plainRead)),
      () => C.invoke('tolvane_fs_read_file', plainRead));

  const small = text(SMALL, 'small');
  const smallArgs = i => ({args: {vaultPath: VAULT, relPath: 'small/f' + (i %% 10) + '/note-' + i + '.md',
                                  content: small}});
  out.small_writes = await pair(3, async () => {
    for (let i = 0; i < COUNT; i++) await bare(JSON.stringify(smallArgs(i)));
  }, async () => {
    for (let i = 0; i < COUNT; i++) await C.invoke('tolvane_fs_write_file', smallArgs(i));
  });

  // 1,000 changes to existing notes with matching base hashes, alternating two contents.
  const contents = [[], []], hashes = [[], []];
  for (let i = 0; i < COUNT; i++) {
    for (const v of [0, 1]) {
      const c = '# note ' + i + ' version ' + v + '\n' + text(SMALL, 'v' + v);
      contents[v].push(c);
      hashes[v].push(await hash(c));
    }
  }
  const pushPath = i => 'push/f' + (i %% 10) + '/note-' + i + '.md';
  await C.invoke('tolvane_sync_push', {args: {vaultPath: VAULT, changes: contents[0].map(
      (c, i) => ({relPath: pushPath(i), content: c, baseHash: null}))}});
  let on = 0;
  const pushArgs = () => ({args: {vaultPath: VAULT, changes: contents[1 - on].map(
      (c, i) => ({relPath: pushPath(i), content: c, baseHash: hashes[on][i]}))}});
  out.push = await pair(5, () => bare(JSON.stringify(pushArgs())), async () => {
    const r = await C.invoke('tolvane_sync_push', pushArgs());
    if (!r.ok) throw new Error('push conflicted: ' + JSON.stringify(r.conflicts[0]));
    on = 1 - on;
  });
  out.push_body_bytes = JSON.stringify(pushArgs()).length;

  await fetch('/report', {method: 'POST', body: JSON.stringify({name: 'bench', value: out})});
})().catch(e => fetch('/report', {method: 'POST',
    body: JSON.stringify({name: 'error', value: String(e && e.message || e)})}));
</script></body></html>"""


def bridge_bench_reply(exe, script):
    """The framework's bare 5 MiB reply in ms, from its own bench program, or None."""
    if not exe or not os.access(exe, os.X_OK):
        return None
    if not os.path.exists(script):
        return None
    try:
        out = subprocess.run([sys.executable, script, exe, "-v"], capture_output=True, text=True,
                             timeout=300).stdout
        table, _, rest = out.partition("{")
        print("the framework's bridge bench (its own program; ASCII payloads):")
        for line in table.strip().splitlines():
            print("  " + line)
        figures = json.loads("{" + rest)
        return figures["big_reply"]["bare"], figures["big_reply"]["invoke"]
    except (ValueError, KeyError, subprocess.SubprocessError):
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("shell")
    parser.add_argument("--port", type=int, default=47311)
    parser.add_argument("--native-read-ms", type=float)
    parser.add_argument("--native-write-ms", type=float)
    parser.add_argument("--native-small-writes-ms", type=float)
    parser.add_argument("--native-push-ms", type=float)
    parser.add_argument("--bridge-bench")
    parser.add_argument("--bridge-bench-script", default=os.path.join(HERE, "bridge_bench.py"))
    opts = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="tolvane-page-bench-")
    try:
        vault = os.path.realpath(os.path.join(tmp, "vault"))
        os.makedirs(vault)
        env = {"XDG_STATE_HOME": os.path.join(tmp, "state"), "TV_LOG": "warn"}
        # The shell works only in folders the user chose: it remembers the benchmark's vault.
        state = os.path.join(env["XDG_STATE_HOME"], "inc.morvel.tolvane")
        os.makedirs(state)
        with open(os.path.join(state, "vaults.json"), "w") as f:
            json.dump([vault], f)
        html = PAGE % {"vault": json.dumps(vault), "large": LARGE, "small": SMALL}
        with Harness({"/": ("text/html; charset=utf-8", html)}, port=opts.port) as h:
            run = h.launch([opts.shell], env=env, timeout=420, grace=1,
                           until=lambda r: any(x.get("name") in ("bench", "error") for x in r))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    reports = run.by_name()
    if "bench" not in reports:
        print("page_io_bench: no figures:", reports.get("error"), "\n" + run.stderr[-3000:])
        return 1
    v = reports["bench"]["value"]
    native = {"write_large": opts.native_write_ms, "read_large": opts.native_read_ms,
              "small_writes": opts.native_small_writes_ms, "push": opts.native_push_ms}
    native["write_large_ascii"] = native["write_large"]
    native["read_large_ascii"] = native["read_large"]
    rows = [("write 5 MiB note", "write_large"), ("read 5 MiB note", "read_large"),
            ("write 5 MiB ASCII", "write_large_ascii"), ("read 5 MiB ASCII", "read_large_ascii"),
            ("1,000 small writes", "small_writes"), ("push 1,000 changes", "push")]
    print("through the page (ms; medians of alternating batches; native from the C++ benches)")
    print("  %-20s %9s %9s %9s %9s %14s" % ("case", "page", "bare", "native", "page-nat",
                                           "(page-nat)/bare"))
    for label, key in rows:
        page, bare = v[key]["invoke"], v[key]["bare"]
        nat = native[key]
        extra = page - nat if nat is not None else None
        if extra is None:
            ratio = "-"
        elif extra < 0:
            ratio = "native slower"  # fsync times differ between the two runs
        else:
            ratio = "%.2fx" % (extra / bare) if bare > 0 else "-"
        print("  %-20s %9.2f %9.2f %9s %9s %14s" % (
            label, page, bare, "%.2f" % nat if nat is not None else "-",
            "%.2f" % extra if extra is not None else "-", ratio))
    print("  (read: the bare side is the small request only; the 5 MiB answer has no bare "
          "counterpart in the shell)")
    if native["write_large"] is not None:
        w = v["write_large"]
        ratio = (w["invoke"] - native["write_large"]) / w["bare"]
        print("  5 MiB write: bridge beyond the native write = %.2fx the bare transport "
              "(goal <= 1.5x: %s); page / (bare + native) = %.2fx" % (
                  ratio, "met" if ratio <= 1.5 else "MISSED",
                  w["invoke"] / (w["bare"] + native["write_large"])))
    reply = bridge_bench_reply(opts.bridge_bench, opts.bridge_bench_script)
    if reply and native["read_large"] is not None:
        r = v["read_large_ascii"]
        beyond = r["invoke"] - native["read_large"] - r["bare"]
        print("  5 MiB ASCII read: the answer costs %.2f ms beyond the native read and a small "
              "round trip; the framework's bare 5 MiB reply %.2f ms -> %.2fx (goal <= 1.5x: %s)" % (
                  beyond, reply[0], beyond / reply[0], "met" if beyond <= 1.5 * reply[0] else
                  "MISSED"))
    elif native["read_large"] is not None:
        r = v["read_large"]
        print("  5 MiB read: the answer costs %.2f ms beyond the native read (%.2f ms) and a "
              "small round trip (%.2f ms)" % (r["invoke"] - native["read_large"] - r["bare"],
                                                native["read_large"], r["bare"]))
    print("  push body: %d bytes" % v["push_body_bytes"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
