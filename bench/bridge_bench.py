"""Runs bench/bridge_bench.cpp's program under Xvfb with a page that times the bridge against
the bare transport, and prints the figures. Usage: bridge_bench.py <bridge_bench executable>"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Harness  # noqa: E402

PAGE = r"""<!doctype html><html><body><script>
const C = window.__CASEMENT__;
const BIG = 'x'.repeat(5 * 1024 * 1024);
function raw(path, body) {
  return fetch('bench-raw://localhost' + path, {method: 'POST', body: body,
    headers: {'Content-Type': 'application/json'}}).then(r => r.text());
}
// The page's clock is coarse (1 ms), so each sample times a batch of calls.
// Batches of the two sides alternate, so that load on the machine hits both alike.
async function pair(batches, perBatch, bare, invoke) {
  const a = [], b = [];
  for (let i = 0; i < Math.min(perBatch, 5); i++) { await bare(); await invoke(); }
  for (let n = 0; n < batches; n++) {
    let t = performance.now();
    for (let i = 0; i < perBatch; i++) await bare();
    a.push((performance.now() - t) / perBatch);
    t = performance.now();
    for (let i = 0; i < perBatch; i++) await invoke();
    b.push((performance.now() - t) / perBatch);
  }
  const median = xs => xs.slice().sort((x, y) => x - y)[xs.length >> 1];
  return {bare: median(a), invoke: median(b), batches: batches, perBatch: perBatch};
}
(async () => {
  const out = {};
  out.small = await pair(21, 100, () => raw('/small', '{"a":1}'), () => C.invoke('bench_empty', {a: 1}));
  // The same bridge without the page script: what the native side adds on its own.
  out.small_native = await pair(21, 100, () => raw('/small', '{"a":1}'),
    () => fetch('casement-ipc://localhost/bench_empty', {method: 'POST', body: '{"a":1}',
      headers: {'Content-Type': 'application/json'}}).then(r => r.text()));
  out.big_arg = await pair(11, 2, () => raw('/small', JSON.stringify({s: BIG})),
                           () => C.invoke('bench_empty', {s: BIG}));
  out.big_reply = await pair(7, 1, () => raw('/big', '{}').then(t => JSON.parse(t)),
                             () => C.invoke('bench_big'));
  await fetch('/report', {method: 'POST', body: JSON.stringify({name: 'bench', value: out})});
  await C.invoke('bench_exit');
})().catch(e => fetch('/report', {method: 'POST', body: JSON.stringify({name: 'error', value: String(e)})}));
</script></body></html>"""


def main():
    exe = sys.argv[1]
    with Harness({"/": ("text/html", PAGE)}) as h:
        run = h.launch([exe], env={"CASEMENT_BENCH_APP_URL": h.url("/")}, timeout=300)
    reports = run.by_name()
    if "bench" not in reports:
        print("no figures; stderr:\n" + run.stderr[-3000:], reports.get("error"))
        return 1
    v = reports["bench"]["value"]

    rows = [("small call", "small"), ("small, no script", "small_native"), ("5 MiB argument", "big_arg"), ("5 MiB reply", "big_reply")]
    print("%-16s %12s %12s %8s" % ("case", "bare ms", "invoke ms", "ratio"))
    for label, key in rows:
        bare, inv = v[key]["bare"], v[key]["invoke"]
        print("%-16s %12.3f %12.3f %8.2f" % (label, bare, inv, inv / bare))
    print(json.dumps(v, indent=1) if "-v" in sys.argv else "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
