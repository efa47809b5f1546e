"""End-to-end tests of the shell itself: the real executable under Xvfb, its main window on a
page served here (the executables' app URL is http://127.0.0.1:<port>/), the nine vault commands
as the page sees them, exit codes, the setup failure, logging, and the dialogs.

Usage: shell_e2e.py <tolvane-e2e> <tolvane-e2e-insecure> <port>"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import HOSTILE_BUILTINS, Harness, page_prelude  # noqa: E402

SHELL = INSECURE = None
PORT = 0

def remember_vaults(state_home, folders):
    """Writes the shell's list of chosen vaults below `state_home` (the test's XDG_STATE_HOME),
    as the folder picker would have left it."""
    folder = os.path.join(state_home, "inc.morvel.tolvane")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vaults.json"), "w") as f:
        json.dump([os.path.realpath(v) for v in folders], f)


def page(body, vault=""):
    script = page_prelude("/report") + "const VAULT = %s;\n" % json.dumps(vault) + body
    html = "<!doctype html><html><body><script>%s</script></body></html>" % script
    return {"/": ("text/html; charset=utf-8", html)}


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvane-e2e-")
        self.vault = os.path.join(self.tmp, "vault")
        os.makedirs(self.vault)
        # Logs go below the test's own state folder, never into the user's.
        self.env = {"XDG_STATE_HOME": os.path.join(self.tmp, "state"), "TV_LOG": "warn"}
        remember_vaults(self.env["XDG_STATE_HOME"], [self.vault])

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_page(self, body, expect, exe=None, env=None, timeout=90, command=None):
        full_env = dict(self.env)
        full_env.update(env or {})
        with Harness(page(body, self.vault), port=PORT) as h:
            run = h.launch(command or [exe or SHELL], env=full_env,
                           until=lambda r: len(r) >= expect, timeout=timeout, grace=5)
        return run

    def results(self, run):
        got = run.by_name()
        return {k: (v.get("ok"), v.get("value")) for k, v in got.items()}

    # -- the vault commands through the page ----------------------------------------------
    def test_vault_commands(self):
        with open(os.path.join(self.vault, "a.md"), "w") as f:
            f.write("abc")
        body = r"""
(async () => {
  await attempt('list', () => C.invoke('tolvane_fs_list_files', {vaultPath: VAULT}));
  // Members the command skips may hold any JSON: the script writes 2 ** 64 as 18446744073709552000.
  await attempt('list_big_extra', () => C.invoke('tolvane_fs_list_files',
      {vaultPath: VAULT, extra: 2 ** 64, more: [-(2 ** 64), {n: 2 ** 70, d: 1e-320}]}));
  await attempt('read', () => C.invoke('tolvane_fs_read_file', {vaultPath: VAULT, relPath: 'a.md'}));
  await attempt('write', () => C.invoke('tolvane_fs_write_file',
      {args: {vaultPath: VAULT, relPath: 'new/n\u00e9.md', content: 'h\u00e9llo'}}));
  await attempt('read_new', () => C.invoke('tolvane_fs_read_file', {vaultPath: VAULT, relPath: 'new/n\u00e9.md'}));
  await attempt('pull', () => C.invoke('tolvane_sync_pull', {args: {vaultPath: VAULT}}));
  await attempt('push', () => C.invoke('tolvane_sync_push', {args: {vaultPath: VAULT, changes: [
      {relPath: 'a.md', content: 'mine', baseHash: 'ffffffffffffffff'},
      {relPath: 'b.md', content: 'fresh', baseHash: null}]}}));
  await attempt('delete', () => C.invoke('tolvane_fs_delete_file', {args: [VAULT, 'b.md']}));
  await attempt('delete_missing', () => C.invoke('tolvane_fs_delete_file', {args: [VAULT, 'b.md']}));
  await attempt('escape', () => C.invoke('tolvane_fs_read_file', {vaultPath: VAULT, relPath: '../x'}));
  await attempt('missing', () => C.invoke('tolvane_fs_read_file', {vaultPath: VAULT, relPath: 'none.md'}));
  await attempt('relative', () => C.invoke('tolvane_fs_list_files', {vaultPath: 'v'}));
  await attempt('done', async () => 1);
})();
"""
        run = self.run_page(body, expect=13)
        r = self.results(run)
        self.assertEqual(r["list"], (True, {"files": [
            {"path": "a.md", "mtimeMs": r["list"][1]["files"][0]["mtimeMs"], "sizeBytes": 3,
             "contentHash": "ba7816bf8f01cfea"}]}), run.stderr)
        self.assertEqual(r["list_big_extra"], r["list"])
        self.assertEqual(r["read"][1]["content"], "abc")
        self.assertEqual(r["read"][1]["contentHash"], "ba7816bf8f01cfea")
        self.assertTrue(r["write"][0])
        self.assertEqual(r["read_new"][1]["content"], "h\u00e9llo")
        self.assertEqual(r["read_new"][1]["contentHash"], r["write"][1]["contentHash"])
        self.assertEqual(sorted(c["relPath"] for c in r["pull"][1]["changed"]),
                         ["a.md", "new/n\u00e9.md"])
        self.assertEqual(r["pull"][1]["deleted"], [])
        ok, push = r["push"]
        self.assertTrue(ok)
        self.assertFalse(push["ok"])
        self.assertEqual(push["conflicts"], [{"relPath": "a.md", "localHash": "ba7816bf8f01cfea",
                                              "remoteHash": push["conflicts"][0]["remoteHash"],
                                              "baseHash": "ffffffffffffffff"}])
        with open(os.path.join(self.vault, "a.md")) as f:
            self.assertEqual(f.read(), "abc")
        self.assertEqual(r["delete"], (True, None))
        self.assertEqual(r["delete_missing"], (True, None))
        self.assertFalse(os.path.exists(os.path.join(self.vault, "b.md")))
        self.assertEqual(r["escape"], (False, {"kind": "InvalidPath",
                                               "message": "rel_path: parent reference not allowed"}))
        self.assertEqual(r["missing"][1]["kind"], "FileNotFound")
        self.assertTrue(r["missing"][1]["message"].endswith("(os error 2)"))
        self.assertEqual(r["relative"], (False, {"kind": "InvalidPath",
                                                 "message": "vault_path: must be absolute"}))

    def test_a_fifo_in_the_vault_does_not_freeze_the_shell(self):
        os.mkfifo(os.path.join(self.vault, "pipe.md"))
        with open(os.path.join(self.vault, "a.md"), "w") as f:
            f.write("abc")
        body = r"""
(async () => {
  await attempt('fifo', () => C.invoke('tolvane_fs_read_file', {vaultPath: VAULT, relPath: 'pipe.md'}));
  await attempt('next', () => C.invoke('tolvane_fs_read_file', {vaultPath: VAULT, relPath: 'a.md'}));
})();
"""
        run = self.run_page(body, expect=2, timeout=60)
        r = self.results(run)
        self.assertEqual(r.get("fifo"), (False, {"kind": "Io", "message": "not a regular file"}),
                         run.stderr)
        self.assertEqual(r.get("next", (None, {}))[1].get("content"), "abc", run.stderr)

    def test_folders_the_user_did_not_choose_are_refused(self):
        other = os.path.join(self.tmp, "other")
        sibling = self.vault + "-old"
        for folder in (other, sibling, os.path.join(self.vault, "sub")):
            os.makedirs(folder)
            with open(os.path.join(folder, "a.md"), "w") as f:
                f.write("keep")
        os.symlink(other, os.path.join(self.vault, "out"))
        body = r"""
(async () => {
  const OTHER = %s, SIBLING = %s;
  const cases = {
    root_read: ['tolvane_fs_read_file', {vaultPath: '/', relPath: 'etc/hostname'}],
    etc_list: ['tolvane_fs_list_files', {vaultPath: '/etc'}],
    list: ['tolvane_fs_list_files', {vaultPath: OTHER}],
    read: ['tolvane_fs_read_file', {vaultPath: OTHER, relPath: 'a.md'}],
    write: ['tolvane_fs_write_file', {args: {vaultPath: OTHER, relPath: 'new.md', content: 'x'}}],
    delete: ['tolvane_fs_delete_file', {args: {vaultPath: OTHER, relPath: 'a.md'}}],
    watch: ['tolvane_fs_watch_start', {args: {vaultPath: OTHER}}],
    pull: ['tolvane_sync_pull', {args: {vaultPath: OTHER}}],
    push: ['tolvane_sync_push', {args: {vaultPath: OTHER, changes: [
        {relPath: 'a.md', content: null, baseHash: null}]}}],
    sibling: ['tolvane_fs_read_file', {vaultPath: SIBLING, relPath: 'a.md'}],
    through_link: ['tolvane_fs_list_files', {vaultPath: VAULT + '/out'}],
    rel_first: ['tolvane_fs_read_file', {vaultPath: '/', relPath: 'etc/../hostname'}],
    watch_dot: ['tolvane_fs_watch_start', {args: {vaultPath: '.'}}],
    watch_nul: ['tolvane_fs_watch_start', {args: {vaultPath: VAULT + '\u0000/x'}}],
    inside_chosen: ['tolvane_fs_read_file', {vaultPath: VAULT + '/sub', relPath: 'a.md'}],
  };
  for (const [name, [command, args]] of Object.entries(cases))
    await attempt(name, () => C.invoke(command, args));
  await attempt('done', async () => 1);
})();
""" % (json.dumps(other), json.dumps(sibling))
        run = self.run_page(body, expect=16)
        r = self.results(run)
        refused = (False, {"kind": "PermissionDenied",
                           "message": "vault_path: not a vault the user chose"})
        for name in ("root_read", "etc_list", "list", "read", "write", "delete", "watch", "pull",
                     "push", "sibling", "through_link"):
            self.assertEqual(r.get(name), refused, name)
        self.assertEqual(r["rel_first"], (False, {
            "kind": "InvalidPath", "message": "rel_path: parent reference not allowed"}))
        self.assertEqual(r["watch_dot"], (False, {
            "kind": "InvalidPath", "message": "vault_path: must be absolute"}))
        self.assertEqual(r["watch_nul"], (False, {
            "kind": "InvalidPath", "message": "vault_path: not a directory"}))
        self.assertEqual(r["inside_chosen"][1]["content"], "keep", run.stderr)
        self.assertEqual(sorted(os.listdir(other)), ["a.md"])
        with open(os.path.join(other, "a.md")) as f:
            self.assertEqual(f.read(), "keep")

    def test_argument_rejections(self):
        body = r"""
(async () => {
  const cases = {
    wrong_type: ['tolvane_fs_list_files', {vaultPath: 5}],
    read_no_rel: ['tolvane_fs_read_file', {vaultPath: '/v'}],
    read_none: ['tolvane_fs_read_file', {}],
    write_flat: ['tolvane_fs_write_file', {vaultPath: '/v', relPath: 'a', content: 'x'}],
    write_null: ['tolvane_fs_write_file', {args: null}],
    write_missing: ['tolvane_fs_write_file', {args: {vaultPath: '/v', relPath: 'a'}}],
    pull_float: ['tolvane_sync_pull', {args: {vaultPath: '/v', lastSyncAt: 1.5}}],
    pull_two_64: ['tolvane_sync_pull', {args: {vaultPath: '/v', lastSyncAt: 2 ** 64}}],
    pull_minus_two_64: ['tolvane_sync_pull', {args: ['/v', -(2 ** 64)]}],
    stop_short: ['tolvane_fs_watch_stop', {args: []}],
    case_differs: ['Tolvane_fs_list_files', {vaultPath: '/v'}],
    trailing_blank: ['tolvane_fs_list_files ', {vaultPath: '/v'}],
    bytes: ['tolvane_fs_list_files', new Uint8Array([1, 2])],
  };
  for (const [name, [command, args]] of Object.entries(cases))
    await attempt(name, () => C.invoke(command, args));
  // A body as another writer may send it: blanks around it, a decimal of 21 digits.
  await attempt('pull_exact', () => fetch('casement-ipc://localhost/tolvane_sync_pull', {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: ' {"args":{"vaultPath":"/v","lastSyncAt":0.100000000000000000001}}\n'})
    .then(async r => { throw JSON.parse(await r.text()); }));
  await attempt('done', async () => 1);
})();
"""
        run = self.run_page(body, expect=15)
        r = self.results(run)
        expected = {
            "wrong_type": "invalid args `vaultPath` for command `tolvane_fs_list_files`: "
                          "invalid type: integer `5`, expected a string",
            "read_no_rel": "invalid args `relPath` for command `tolvane_fs_read_file`: "
                           "command tolvane_fs_read_file missing required key relPath",
            "read_none": "invalid args `vaultPath` for command `tolvane_fs_read_file`: "
                         "command tolvane_fs_read_file missing required key vaultPath",
            "write_flat": "invalid args `args` for command `tolvane_fs_write_file`: "
                          "command tolvane_fs_write_file missing required key args",
            "write_null": "invalid args `args` for command `tolvane_fs_write_file`: "
                          "invalid type: null, expected struct WriteFileArgs",
            "write_missing": "invalid args `args` for command `tolvane_fs_write_file`: "
                             "missing field `content`",
            "pull_float": "invalid args `args` for command `tolvane_sync_pull`: "
                          "invalid type: floating point `1.5`, expected i64",
            "pull_two_64": "invalid args `args` for command `tolvane_sync_pull`: "
                           "invalid type: floating point `1.8446744073709552e+19`, expected i64",
            "pull_minus_two_64": "invalid args `args` for command `tolvane_sync_pull`: invalid "
                                 "type: floating point `-1.8446744073709552e+19`, expected i64",
            "pull_exact": "invalid args `args` for command `tolvane_sync_pull`: "
                          "invalid type: floating point `0.1`, expected i64",
            "stop_short": "invalid args `args` for command `tolvane_fs_watch_stop`: "
                          "invalid length 0, expected struct WatchStopArgs with 1 element",
            "case_differs": "Command Tolvane_fs_list_files not found",
            "trailing_blank": "Command tolvane_fs_list_files  not found",
            "bytes": "invalid args `vaultPath` for command `tolvane_fs_list_files`: command "
                     "tolvane_fs_list_files expected a value for key vaultPath but the IPC call "
                     "used a bytes payload",
        }
        for name, text in expected.items():
            self.assertEqual(r.get(name), (False, text), name)

    def test_watch_events_reach_the_page(self):
        body = r"""
(async () => {
  const events = [];
  await C.listen('tolvane_fs:watch_event', (e) => events.push(e.payload));
  const a = await C.invoke('tolvane_fs_watch_start', {args: {vaultPath: VAULT, ignorePatterns: ['*.md']}});
  const b = await C.invoke('tolvane_fs_watch_start', {args: [VAULT]});
  await C.invoke('tolvane_fs_write_file', {args: {vaultPath: VAULT, relPath: 'n.md', content: 'x'}});
  for (let i = 0; i < 100 && events.length < 4; i++) await new Promise(r => setTimeout(r, 100));
  await attempt('events', async () => ({a: a.watcherId, b: b.watcherId, events}));
  await attempt('stop', () => C.invoke('tolvane_fs_watch_stop', {args: {watcherId: a.watcherId}}));
  await attempt('stop_again', () => C.invoke('tolvane_fs_watch_stop', {args: {watcherId: a.watcherId}}));
  await attempt('missing', () => C.invoke('tolvane_fs_watch_start', {args: {vaultPath: VAULT + '/nope'}}));
})();
"""
        run = self.run_page(body, expect=4)
        r = self.results(run)
        ok, got = r["events"]
        self.assertTrue(ok, got)
        self.assertRegex(got["a"], "^[0-9a-f]{32}$")
        self.assertNotEqual(got["a"], got["b"])
        for watcher in (got["a"], got["b"]):
            mine = [e for e in got["events"] if e["watcherId"] == watcher]
            change = [e for e in mine if e["relPath"] == "n.md"]
            self.assertEqual(len(change), 1, mine)
            self.assertEqual(change[0]["kind"], "change")
            self.assertGreater(change[0]["mtimeMs"], 0)
            self.assertIsNone(change[0]["contentHash"])
            temp = [e for e in mine if e["relPath"].startswith("n.md.tmp.")]
            self.assertEqual([(e["kind"], e["mtimeMs"]) for e in temp], [("delete", 0)], mine)
        self.assertEqual(r["stop"], (True, None))
        self.assertEqual(r["stop_again"], (True, None))
        self.assertFalse(r["missing"][0])
        self.assertEqual(r["missing"][1]["kind"], "Watcher")
        self.assertTrue(r["missing"][1]["message"].startswith("watch start: "))

    # -- a foreign page around the app ----------------------------------------------------
    def test_foreign_page_framing_the_app_gets_no_access_and_no_event(self):
        # The app's page watches the vault, then the window goes to a foreign page that replaces
        # the built-ins and frames the app's page; a file then changes in the vault.
        local = r"""
(async () => {
  if (location.search === '?back') {
    await attempt('back:list', async () => (await C.invoke('tolvane_fs_list_files', {vaultPath: VAULT})).files.length);
    C.invoke('plugin:process|exit', {code: 0});
    return;
  }
  await C.listen('tolvane_fs:watch_event', () => {});
  await C.invoke('tolvane_fs_watch_start', {args: {vaultPath: VAULT}});
  location.href = 'http://localhost:%d/foreign';
})();
""" % PORT
        foreign = HOSTILE_BUILTINS + r"""
(async () => {
  const timer = setTimeout, stringify = JSON.stringify;
  const pause = ms => new Promise(r => timer(r, ms));
  const caught = [];
  const keep = (label, args) => {
    const text = stringify([label].concat(Array.from(args)));
    if (text && text.includes('relPath')) caught[caught.length] = text;
  };
  installTraps(keep, label => function () {
    keep(label, arguments);
    return label.endsWith('.get') ? function (e) { keep('handler', [e]); } : true;
  });
  const app = document.createElement('iframe');
  app.src = 'http://127.0.0.1:%d/framed';
  document.body.appendChild(app);
  for (let i = 0; i < 200; i++) {
    if ((await (await fetch('/reports')).json()).some(r => r.name === 'framed:listen')) break;
    await pause(50);
  }
  await report('foreign:armed', {ok: true});
  await pause(4000);  // the vault changes meanwhile
  await report('foreign:caught', {ok: true, value: caught});
  location.href = 'http://127.0.0.1:%d/?back';
})();
""" % (PORT, PORT)
        framed = r"""
(async () => {
  await attempt('framed:list', () => C.invoke('tolvane_fs_list_files', {vaultPath: VAULT}));
  await attempt('framed:version', () => C.invoke('plugin:app|version'));
  await attempt('framed:listen', () => C.listen('tolvane_fs:watch_event', () => {}));
})();
"""
        pages = {"/": page(local, self.vault)["/"], "/foreign": page(foreign, self.vault)["/"],
                 "/framed": page(framed, self.vault)["/"]}
        written = []

        def until(reports):
            if not written and any(r.get("name") == "foreign:armed" for r in reports):
                with open(os.path.join(self.vault, "secret.md"), "w") as f:
                    f.write("x")
                written.append(True)
            return any(r.get("name") == "back:list" for r in reports)

        with Harness(pages, port=PORT) as h:
            run = h.launch([SHELL], env=self.env, until=until, timeout=90, grace=5)
        r = self.results(run)
        self.assertTrue(written, run.stderr)
        for name, key in (("framed:list", "tolvane_fs_list_files"),
                          ("framed:version", "plugin:app|version"),
                          ("framed:listen", "plugin:event|listen")):
            self.assertEqual(r.get(name), (False, "Command %s not allowed by ACL" % key), name)
        self.assertEqual(r.get("foreign:caught"), (True, []))
        self.assertEqual(r.get("back:list"), (True, 1))
        self.assertEqual(run.returncode, 0, run.stderr)

    # -- exit, setup failure, logging -----------------------------------------------------
    def test_exit_codes(self):
        for args, status in (("{code: 3}", 3), ("{}", 0)):
            body = "C.invoke('plugin:process|exit', %s);" % args
            run = self.run_page(body, expect=99, timeout=60)
            self.assertFalse(run.timed_out, run.stderr)
            self.assertEqual(run.returncode, status, run.stderr)

    def test_insecure_updater_endpoint_fails_setup(self):
        run = self.run_page("", expect=99, exe=INSECURE, timeout=60)
        self.assertFalse(run.timed_out)
        self.assertEqual(run.returncode, 101)
        self.assertIn("Failed to setup app: error encountered during setup hook: The configured "
                      "updater endpoint must use a secure protocol like `https`.", run.stderr)

    def test_logging_levels_and_file(self):
        with open(os.fsencode(os.path.join(self.vault, "")) + b"bad\xff.md", "w") as f:
            f.write("x")
        body = r"""
(async () => {
  await attempt('list', () => C.invoke('tolvane_fs_list_files', {vaultPath: VAULT}));
  C.invoke('plugin:process|exit', {code: 0});
})();
"""
        log_file = os.path.join(self.env["XDG_STATE_HOME"], "inc.morvel.tolvane", "logs",
                                "Tolvane.log")
        for level, logged in (("warn", True), ("off", False), ("WARN", True), ("error", False)):
            if os.path.exists(log_file):
                os.remove(log_file)
            run = self.run_page(body, expect=1, env={"TV_LOG": level}, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(os.path.exists(log_file), level)
            with open(log_file, "rb") as f:
                content = f.read().decode("utf-8")
            line = "[tolvane_desktop_lib][WARN] list_files: rel_path_str failed for "
            if logged:
                self.assertIn(line, content, level)
                self.assertIn(line, run.stdout, level)
                self.assertRegex(content, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[tolvane_desktop_lib\]")
                self.assertIn('\\xff.md" under "', content)
            else:
                self.assertNotIn(line, content, level)
                self.assertEqual(content, "", level)

    def test_closed_standard_descriptors(self):
        # Started with standard output (or all three) closed, the shell still answers after its
        # first log line, and the line reaches the log file.
        with open(os.fsencode(os.path.join(self.vault, "")) + b"bad\xff.md", "w") as f:
            f.write("x")
        with open(os.path.join(self.vault, "a.md"), "w") as f:
            f.write("abc")
        body = r"""
(async () => {
  await attempt('list', () => C.invoke('tolvane_fs_list_files', {vaultPath: VAULT}));
  await attempt('read', () => C.invoke('tolvane_fs_read_file', {vaultPath: VAULT, relPath: 'a.md'}));
  await attempt('list_again', () => C.invoke('tolvane_fs_list_files', {vaultPath: VAULT}));
  C.invoke('plugin:process|exit', {code: 0});
})();
"""
        log_file = os.path.join(self.env["XDG_STATE_HOME"], "inc.morvel.tolvane", "logs",
                                "Tolvane.log")
        for closing in (">&-", "<&- >&- 2>&-"):
            if os.path.exists(log_file):
                os.remove(log_file)
            command = ["bash", "-c", 'exec "$1" ' + closing, "_", SHELL]
            run = self.run_page(body, expect=3, command=command, timeout=60)
            r = self.results(run)
            self.assertIn("read", r, closing + "\n" + run.stderr)
            self.assertEqual(r["read"], (True, {"content": "abc",
                                                    "mtimeMs": r["read"][1]["mtimeMs"],
                                                    "contentHash": "ba7816bf8f01cfea"}),
                             closing + "\n" + run.stderr)
            self.assertEqual(r.get("list_again"), r.get("list"), closing)
            self.assertEqual(run.returncode, 0, closing + "\n" + run.stderr)
            with open(log_file, "rb") as f:
                self.assertIn(b"list_files: rel_path_str failed for ", f.read(), closing)

    # -- dialogs ----------------------------------------------------------------------------
    def xdo_command(self, body_sh):
        """Runs the shell in the background inside the virtual display, then `body_sh`."""
        script = '"$1" & shell=$!\n' + body_sh + '\nwait $shell'
        return ["bash", "-c", script, "_", SHELL]

    def test_alert_reaches_the_dialog_plugin_and_confirm_is_refused(self):
        body = r"""
(async () => {
  await attempt('confirm', async () => {
    const answer = window.confirm('sure?');
    return {answer: answer, type: typeof answer};
  });
  await attempt('confirm_call', () => C.invoke('plugin:dialog|confirm', {message: 'sure?'}));
  window.alert('Hello from the page');
  await attempt('alerted', async () => 1);
})();
"""
        wait_dialog = (
            'for i in $(seq 100); do\n'
            '  n=$(xdotool search --onlyvisible --class tolvane 2>/dev/null | wc -l)\n'
            '  [ "$n" -ge 2 ] && echo "dialog-shown" && break; sleep 0.2\n'
            'done\n'
            'kill $shell')
        run = self.run_page(body, expect=99, command=self.xdo_command(wait_dialog), timeout=60)
        r = self.results(run)
        self.assertEqual(r["confirm"], (True, {"answer": False, "type": "boolean"}))
        self.assertEqual(r["confirm_call"],
                         (False, "Command plugin:dialog|confirm not allowed by ACL"))
        self.assertIn("alerted", r)
        self.assertIn("dialog-shown", run.stdout)

    def test_choose_vault_through_the_folder_picker(self):
        picked = os.path.join(self.tmp, "picked")
        os.makedirs(picked)
        body = r"""
(async () => {
  const PICKED = %s;
  await attempt('before', () => C.invoke('tolvane_fs_list_files', {vaultPath: PICKED}));
  await attempt('chosen', () => C.invoke('tolvane_fs_choose_vault'));
  await attempt('after', () => C.invoke('tolvane_fs_list_files', {vaultPath: PICKED}));
  await attempt('cancelled', () => C.invoke('tolvane_fs_choose_vault'));
})();
""" % json.dumps(picked)
        drive = (
            'pick() { xdotool search --sync --onlyvisible --name "Select Folder" | head -1; }\n'
            'w=$(pick); sleep 1\n'
            'xdotool windowfocus --sync $w; xdotool key --clearmodifiers ctrl+l; sleep 1\n'
            'xdotool key ctrl+a BackSpace; sleep 0.3\n'
            'xdotool type --delay 60 "$2"; sleep 1; xdotool key Return; sleep 1\n'
            'w=$(pick); sleep 1\n'
            'xdotool windowfocus --sync $w; xdotool key Escape\n')
        command = self.xdo_command(drive)
        command.append(picked)
        run = self.run_page(body, expect=4, command=command, timeout=90)
        r = self.results(run)
        self.assertEqual(r.get("before"), (False, {
            "kind": "PermissionDenied", "message": "vault_path: not a vault the user chose"}))
        self.assertEqual(r.get("chosen"), (True, {"vaultPath": picked}), run.stderr)
        self.assertEqual(r.get("after"), (True, {"files": []}), run.stderr)
        self.assertEqual(r.get("cancelled"), (True, {"vaultPath": None}), run.stderr)
        # Remembered for later runs, beside the folder that was already there.
        with open(os.path.join(self.env["XDG_STATE_HOME"], "inc.morvel.tolvane",
                               "vaults.json")) as f:
            self.assertEqual(json.load(f), [os.path.realpath(self.vault),
                                            os.path.realpath(picked)])

    def test_an_unusable_vaults_file_is_kept_aside(self):
        state = os.path.join(self.env["XDG_STATE_HOME"], "inc.morvel.tolvane")
        with open(os.path.join(state, "vaults.json"), "w") as f:
            f.write("[\"%s\"" % self.vault)  # cut short
        body = r"""
(async () => {
  await attempt('list', () => C.invoke('tolvane_fs_list_files', {vaultPath: VAULT}));
  C.invoke('plugin:process|exit', {code: 0});
})();
"""
        run = self.run_page(body, expect=1, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.results(run)["list"], (False, {
            "kind": "PermissionDenied", "message": "vault_path: not a vault the user chose"}))
        aside = [n for n in os.listdir(state) if n.startswith("vaults.json.bad-")]
        self.assertEqual(len(aside), 1, os.listdir(state))
        self.assertFalse(os.path.exists(os.path.join(state, "vaults.json")))
        with open(os.path.join(state, aside[0])) as f:
            self.assertEqual(f.read(), "[\"%s\"" % self.vault)
        with open(os.path.join(state, "logs", "Tolvane.log")) as f:
            self.assertIn("[WARN] vaults: \"%s\" is unusable (not JSON: " %
                          os.path.join(state, "vaults.json"), f.read())

if __name__ == "__main__":
    SHELL, INSECURE, PORT = sys.argv[1], sys.argv[2], int(sys.argv[3])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
