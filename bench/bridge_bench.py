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
async function time(batches, perBatch, fn) {
  for (let i = 0; i < Math.min(perBatch, 5); i++) await fn();  // warm up
  const samples = [];
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    for (let i = 0; i < perBatch; i++) await fn();
    samples.push((performance.now() - t) / perBatch);
  }
  samples.sort((a, b) => a - b);
  return {median: samples[samples.length >> 1], min: samples[0], batches: batches,
          perBatch: perBatch};
}
(async () => {
  const out = {};
  for (let round = 0; round < 2; round++) {  // interleaved, so that drift hits both sides
    out['small_bare_' + round] = await time(9, 200, () => raw('/small', '{"a":1}'));
    out['small_invoke_' + round] = await time(9, 200, () => C.invoke('bench_empty', {a: 1}));
    out['big_arg_bare_' + round] = await time(9, 2, () => raw('/small', JSON.stringify({s: BIG})));
    out['big_arg_invoke_' + round] = await time(9, 2, () => C.invoke('bench_empty', {s: BIG}));
    out['big_reply_bare_' + round] = await time(5, 1, () => raw('/big', '{}').then(t => JSON.parse(t)));
    out['big_reply_invoke_' + round] = await time(5, 1, () => C.invoke('bench_big'));
  }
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

    def best(key):
        return min(v[key + "_0"]["median"], v[key + "_1"]["median"])

    rows = [("small call", "small"), ("5 MiB argument", "big_arg"), ("5 MiB reply", "big_reply")]
    print("%-16s %12s %12s %8s" % ("case", "bare ms", "invoke ms", "ratio"))
    for label, key in rows:
        bare, inv = best(key + "_bare"), best(key + "_invoke")
        print("%-16s %12.3f %12.3f %8.2f" % (label, bare, inv, inv / bare))
    print(json.dumps(v, indent=1) if "-v" in sys.argv else "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
