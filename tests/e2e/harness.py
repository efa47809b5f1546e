"""Reusable end-to-end driver: serves pages from a local HTTP server, runs a program under
xvfb-run with a given environment, collects the JSON reports that its pages POST back, and
bounds everything with a timeout.

    with Harness(pages) as h:
        run = h.launch([exe], env={"APP_URL": h.url("/")}, until=lambda r: len(r) >= 3,
                       timeout=60)
        run.returncode, run.reports, run.stderr

Pages POST a JSON object to /report (`page_prelude` gives them `report` and `attempt` for it);
GET /reports returns the list gathered so far (so a page can wait for another page's report),
and GET /state returns the harness's `state` dict. Standard library only.
"""

import http.server
import json
import os
import shutil
import signal
import subprocess
import threading
import time


PRELUDE = r"""
const C = window.__CASEMENT__;
async function report(name, data) {
  await fetch(%s, {method: 'POST', body: JSON.stringify(Object.assign({name: name}, data))});
}
async function attempt(name, fn) {
  try { await report(name, {ok: true, value: await fn()}); }
  catch (e) { await report(name, {ok: false, value: e}); }
}
"""


# What a hostile page does to a naive bridge: `installTraps(hit, fake)` replaces the methods of
# Map, Set, Function, Array and JSON, window's setTimeout, String, `frames` and `length`
# getters, and an index of Object.prototype (where window[i] beyond the real frames lands).
# Each replaced built-in reports its use as hit(label, args) and calls the original, or, given
# `fake(label)`, is replaced by what that returns; `window.frames` then gives a fake frame with
# a fake bridge. Returns a function that puts everything back.
HOSTILE_BUILTINS = r"""
function installTraps(hit, fake) {
  const undo = [];
  const apply = Reflect.apply, define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
  function wrap(obj, name, label, replacement) {
    const original = describe(obj, name);
    undo[undo.length] = () => define(obj, name, original);
    const value = original.value;
    define(obj, name, {configurable: true, writable: true, value: replacement || function () {
      hit(label, arguments);
      return apply(value, this, arguments);
    }});
  }
  for (const [proto, label] of [[Map.prototype, 'Map'], [Set.prototype, 'Set']])
    for (const name of ['get', 'set', 'has', 'delete', 'add'])
      if (describe(proto, name)) wrap(proto, name, label + '.' + name,
                                      fake ? fake(label + '.' + name) : undefined);
  for (const name of ['call', 'apply', 'bind']) wrap(Function.prototype, name, 'Function.' + name);
  for (const name of ['push', 'indexOf', 'forEach', Symbol.iterator])
    wrap(Array.prototype, name, 'Array.' + String(name));
  wrap(window, 'setTimeout', 'setTimeout');
  wrap(JSON, 'parse', 'JSON.parse');
  wrap(window, 'String', 'String');
  const getters = ['frames', 'length'];  // no for-of: the array iterator is replaced now
  for (let i = 0; i < getters.length; i++) {
    const name = getters[i];
    const original = describe(window, name) || describe(Object.getPrototypeOf(window), name);
    undo[undo.length] = () => define(window, name, original);
    define(window, name, {configurable: true, get: function () {
      hit('window.' + name, []);
      return name === 'length' ? 1 : (fake ? {length: 1, 0: {__CASEMENT_INTERNALS__: {
        event: function () { hit('fake frame', arguments); }}}} : window);
    }});
  }
  define(Object.prototype, '7', {configurable: true, get: function () {
    if (this === window) hit('window[7]', []);
    return undefined;
  }, set: function (v) { define(this, '7', {value: v, writable: true, enumerable: true, configurable: true}); }});
  undo[undo.length] = () => delete Object.prototype['7'];
  return function restore() { for (let i = undo.length - 1; i >= 0; i--) undo[i](); };
}
"""


def page_prelude(report_url):
    """The script a test page starts with: `C`, the page's bridge; `report(name, data)`, which
    POSTs {name, ...data} to `report_url` (absolute for a page of another origin than the
    harness); and `attempt(name, fn)`, which reports whether `fn` resolved or rejected, and
    with what."""
    return PRELUDE % json.dumps(report_url)


class Run:
    def __init__(self, returncode, reports, stdout, stderr, timed_out):
        self.returncode = returncode
        self.reports = reports
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out

    def by_name(self):
        """The reports as a dict keyed by their "name" member (later ones win)."""
        return {r.get("name"): r for r in self.reports if isinstance(r, dict)}


class Harness:
    def __init__(self, pages, host="127.0.0.1", port=0):
        """`pages`: path -> (content type, body as str or bytes[, extra response headers as a
        dict]), or a callable(path, query) returning such a tuple or None. `port` 0 picks a free port; a program whose app URL is
        compiled in needs the fixed port of that URL."""
        self.pages = pages
        self.host = host
        self.fixed_port = port
        self.state = {}
        self._reports = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._server = None

    # -- server ---------------------------------------------------------------------------
    def __enter__(self):
        harness = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body, content_type="application/json", headers=None):
                if isinstance(body, str):
                    body = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Access-Control-Allow-Origin", "*")
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/reports":
                    with harness._lock:
                        return self._send(200, json.dumps(harness._reports))
                if path == "/state":
                    with harness._lock:
                        return self._send(200, json.dumps(harness.state))
                page = harness._page(path, query)
                if page is None:
                    return self._send(404, "not found", "text/plain")
                self._send(200, page[1], page[0], page[2] if len(page) > 2 else None)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                data = self.rfile.read(length)
                if self.path.split("?")[0] != "/report":
                    return self._send(404, "not found", "text/plain")
                try:
                    report = json.loads(data)
                except ValueError:
                    report = {"name": "unparsable-report", "raw": data.decode("utf-8", "replace")}
                with harness._changed:
                    harness._reports.append(report)
                    harness._changed.notify_all()
                self._send(200, "{}")

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST")
                self.send_header("Access-Control-Allow-Headers", "Content-Type")
                self.send_header("Content-Length", "0")
                self.end_headers()

        # A fixed port may still be held for a moment by the previous case's server.
        for attempt in range(60):
            try:
                self._server = http.server.ThreadingHTTPServer((self.host, self.fixed_port),
                                                               Handler)
                break
            except OSError:
                if not self.fixed_port or attempt == 59:
                    raise
                time.sleep(0.5)
        self._server.daemon_threads = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()

    @property
    def port(self):
        return self._server.server_address[1]

    def url(self, path="/", host=None):
        return "http://%s:%d%s" % (host or self.host, self.port, path)

    def _page(self, path, query):
        if callable(self.pages):
            return self.pages(path, query)
        return self.pages.get(path)

    def reports(self):
        with self._lock:
            return list(self._reports)

    # -- program under test ---------------------------------------------------------------
    def launch(self, command, env=None, until=None, timeout=60.0, grace=15.0):
        """Runs `command` under `xvfb-run -a` with `env` added to the environment. Waits until
        the program exits, or `until(reports)` holds and then the program exits within
        `grace` seconds, or `timeout` passes; a program still running is killed."""
        with self._lock:
            self._reports = []
        full_env = dict(os.environ)
        full_env.update(env or {})
        # One display and no accessibility bus: fewer moving parts under Xvfb.
        full_env.setdefault("NO_AT_BRIDGE", "1")
        # A session bus of the run's own, ended with it: a bus that GLib starts on demand
        # outlives the program, and each keeps an inotify instance until the per-user limit
        # (128 by default) refuses new watchers.
        session = ["dbus-run-session", "--"] if shutil.which("dbus-run-session") else []
        proc = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1600x1200x24"] + session + list(command),
            env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        out = {}

        def drain(name, stream):
            with stream:
                out[name] = stream.read().decode("utf-8", "replace")

        readers = [threading.Thread(target=drain, args=(n, s), daemon=True)
                   for n, s in (("stdout", proc.stdout), ("stderr", proc.stderr))]
        for r in readers:
            r.start()

        deadline = time.monotonic() + timeout
        timed_out = False
        satisfied_at = None
        while proc.poll() is None:
            now = time.monotonic()
            if until is not None and satisfied_at is None and until(self.reports()):
                satisfied_at = now
            if now > deadline or (satisfied_at is not None and now - satisfied_at > grace):
                timed_out = True
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                break
            with self._changed:
                self._changed.wait(0.1)
        proc.wait()
        for r in readers:
            r.join(5)
        return Run(proc.returncode, self.reports(), out.get("stdout", ""), out.get("stderr", ""),
                   timed_out)
