"""End-to-end test of the framework's built-in plug-ins through a real page: window and
web-view queries on the main window, the application's identity, path commands, images and
menus in the resource table, and the texts of bad calls.
Usage: casement_builtins_e2e.py <casement_e2e_app>"""

import base64
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, page_prelude  # noqa: E402

APP = None

GRANTS = [
    "plugin:window|" + c for c in (
        "title", "inner_size", "outer_size", "inner_position", "is_resizable", "is_decorated",
        "is_visible", "is_maximized", "is_fullscreen", "scale_factor", "get_all_windows", "theme",
        "available_monitors", "primary_monitor", "current_monitor", "monitor_from_point",
        "cursor_position", "activity_name", "is_always_on_top")
] + [
    "plugin:webview|" + c for c in ("get_all_webviews", "webview_size", "webview_position")
] + [
    "plugin:app|" + c for c in ("name", "version", "identifier", "casement_version",
                                "supports_multiple_windows", "bundle_type",
                                "register_listener", "remove_listener")
] + [
    "plugin:path|" + c for c in ("join", "basename", "extname", "resolve_directory")
] + [
    "plugin:image|" + c for c in ("new", "size", "rgba", "from_bytes", "from_path")
] + ["plugin:resources|close"] + [
    "plugin:menu|" + c for c in ("new", "append", "items", "text", "set_text", "is_checked",
                                 "set_as_window_menu", "set_as_app_menu", "create_default",
                                 "remove_at", "nope")
]


def png_bytes(width, height, rgba):
    """A PNG of `width` x `height` RGBA pixels (bytes, row by row)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PAGE = r"""
const C = window.__CASEMENT__;
const results = {};
async function attempt(name, fn) {
  try { results[name] = {ok: true, value: await fn()}; }
  catch (e) { results[name] = {ok: false, value: e}; }
}
async function main() {
  // Window queries on the calling window, and by label.
  await attempt('window:title', () => C.invoke('plugin:window|title'));
  await attempt('window:title_by_label', () => C.invoke('plugin:window|title', {label: 'main'}));
  await attempt('window:inner_size', () => C.invoke('plugin:window|inner_size'));
  await attempt('window:outer_size', () => C.invoke('plugin:window|outer_size'));
  await attempt('window:inner_position', () => C.invoke('plugin:window|inner_position'));
  await attempt('window:is_resizable', () => C.invoke('plugin:window|is_resizable'));
  await attempt('window:flags', async () => ({
    decorated: await C.invoke('plugin:window|is_decorated'),
    visible: await C.invoke('plugin:window|is_visible'),
    maximized: await C.invoke('plugin:window|is_maximized'),
    fullscreen: await C.invoke('plugin:window|is_fullscreen'),
    onTop: await C.invoke('plugin:window|is_always_on_top'),
  }));
  await attempt('window:scale_factor', () => C.invoke('plugin:window|scale_factor'));
  await attempt('window:all', () => C.invoke('plugin:window|get_all_windows'));
  await attempt('window:theme', () => C.invoke('plugin:window|theme'));
  await attempt('window:activity_name', () => C.invoke('plugin:window|activity_name'));
  await attempt('window:unknown_label', () => C.invoke('plugin:window|title', {label: 'nope'}));
  await attempt('window:bad_label', () => C.invoke('plugin:window|title', {label: 5}));
  await attempt('window:monitors', () => C.invoke('plugin:window|available_monitors'));
  await attempt('window:primary', () => C.invoke('plugin:window|primary_monitor'));
  await attempt('window:current', () => C.invoke('plugin:window|current_monitor'));
  await attempt('window:from_point', () => C.invoke('plugin:window|monitor_from_point', {x: 10, y: 10}));
  await attempt('window:from_far_point', () =>
    C.invoke('plugin:window|monitor_from_point', {x: -50000, y: 10}));
  await attempt('window:cursor', () => C.invoke('plugin:window|cursor_position'));
  await attempt('webview:all', () => C.invoke('plugin:webview|get_all_webviews'));
  await attempt('webview:size', () => C.invoke('plugin:webview|webview_size'));
  await attempt('webview:position', () => C.invoke('plugin:webview|webview_position'));

  // The application's identity.
  await attempt('app:identity', async () => ({
    name: await C.invoke('plugin:app|name'),
    version: await C.invoke('plugin:app|version'),
    identifier: await C.invoke('plugin:app|identifier'),
    framework: await C.invoke('plugin:app|casement_version'),
    multiple: await C.invoke('plugin:app|supports_multiple_windows'),
    bundle: await C.invoke('plugin:app|bundle_type'),
  }));
  await attempt('app:listener', async () => {
    const id = await C.invoke('plugin:app|register_listener', {event: 'back-button'});
    await C.invoke('plugin:app|remove_listener', {event: 'back-button', id: id});
    return typeof id;
  });
  await attempt('app:remove_twice', () =>
    C.invoke('plugin:app|remove_listener', {event: 'back-button', id: 999}));

  // Paths.
  await attempt('path:join', () => C.invoke('plugin:path|join', {paths: ['a', 'b/../c', '', 'd/']}));
  await attempt('path:basename', () => C.invoke('plugin:path|basename', {path: '/x/y.tar.gz', ext: '.gz'}));
  await attempt('path:extname', () => C.invoke('plugin:path|extname', {path: 'notes.md'}));
  await attempt('path:app_data', () => C.invoke('plugin:path|resolve_directory', {directory: 'appData', path: 'db'}));
  await attempt('path:app_log', () => C.invoke('plugin:path|resolve_directory', {directory: 17}));
  await attempt('path:bad_dir', () => C.invoke('plugin:path|resolve_directory', {directory: 'nowhere'}));
  await attempt('path:bad_arg', () => C.invoke('plugin:path|basename', {path: 5}));
  await attempt('path:missing_arg', () => C.invoke('plugin:path|join', {}));
  await attempt('path:not_object', () => C.invoke('plugin:path|join', [1, 2]));

  // Images in the resource table.
  await attempt('image:new_size_rgba', async () => {
    const rid = await C.invoke('plugin:image|new', {rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1});
    return {size: await C.invoke('plugin:image|size', {rid: rid}),
            rgba: await C.invoke('plugin:image|rgba', {rid: rid})};
  });
  await attempt('image:bad_length', () =>
    C.invoke('plugin:image|new', {rgba: [1, 2, 3], width: 1, height: 1}));
  await attempt('image:from_bytes', async () => {
    const bytes = Uint8Array.from(atob(PNG), c => c.charCodeAt(0));
    const rid = await C.invoke('plugin:image|from_bytes', {bytes: Array.from(bytes)});
    return {size: await C.invoke('plugin:image|size', {rid: rid}),
            rgba: await C.invoke('plugin:image|rgba', {rid: rid})};
  });
  await attempt('image:from_raw_bytes', async () => {
    const bytes = Uint8Array.from(atob(PNG), c => c.charCodeAt(0));
    const rid = await C.invoke('plugin:image|from_bytes', bytes);
    return await C.invoke('plugin:image|size', {rid: rid});
  });
  await attempt('image:from_path', async () => {
    const rid = await C.invoke('plugin:image|from_path', {path: PNG_PATH});
    return await C.invoke('plugin:image|size', {rid: rid});
  });
  await attempt('image:not_an_image', () => C.invoke('plugin:image|from_bytes', {bytes: [1, 2, 3, 4]}));
  await attempt('image:closed', async () => {
    const rid = await C.invoke('plugin:image|new', {rgba: [0, 0, 0, 0], width: 1, height: 1});
    await C.invoke('plugin:resources|close', {rid: rid});
    return await C.invoke('plugin:image|size', {rid: rid});
  });

  // Menus: a model, then shown as the window's menu bar.
  await attempt('menu:build', async () => {
    const [saveRid, saveId] = await C.invoke('plugin:menu|new',
      {kind: 'MenuItem', options: {id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S'}});
    const [checkRid] = await C.invoke('plugin:menu|new',
      {kind: 'Check', options: {id: 'wrap', text: 'Wrap', checked: true}});
    const [subRid] = await C.invoke('plugin:menu|new',
      {kind: 'Submenu', options: {text: 'File', items: [saveRid]}});
    const [menuRid] = await C.invoke('plugin:menu|new', {kind: 'Menu'});
    await C.invoke('plugin:menu|append', {rid: menuRid, kind: 'Menu', items: [[subRid, 'Submenu'], checkRid]});
    await C.invoke('plugin:menu|set_text', {rid: saveRid, kind: 'MenuItem', text: 'Save all'});
    const before = await C.invoke('plugin:window|inner_size');
    const previous = await C.invoke('plugin:menu|set_as_window_menu', {rid: menuRid});
    const previousAgain = await C.invoke('plugin:menu|set_as_window_menu', {rid: menuRid});
    return {
      saveId: saveId,
      items: await C.invoke('plugin:menu|items', {rid: menuRid}),
      subItems: await C.invoke('plugin:menu|items', {rid: subRid, kind: 'Submenu'}),
      text: await C.invoke('plugin:menu|text', {rid: saveRid}),
      checked: await C.invoke('plugin:menu|is_checked', {rid: checkRid}),
      previous: previous, previousIsMenu: previousAgain && previousAgain.rid === menuRid,
      sameSize: JSON.stringify(before) === JSON.stringify(await C.invoke('plugin:window|inner_size')),
      removed: await C.invoke('plugin:menu|remove_at', {rid: menuRid, position: 1}),
      after: (await C.invoke('plugin:menu|items', {rid: menuRid})).length,
    };
  });
  await attempt('menu:inside_itself', async () => {
    const [sub] = await C.invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 'S'}});
    return await C.invoke('plugin:menu|append', {rid: sub, items: [sub]});
  });
  await attempt('menu:wrong_kind', async () => {
    const [item] = await C.invoke('plugin:menu|new', {kind: 'MenuItem', options: {text: 'x'}});
    return await C.invoke('plugin:menu|is_checked', {rid: item});
  });
  await attempt('menu:bad_accelerator', () =>
    C.invoke('plugin:menu|new', {kind: 'MenuItem', options: {text: 'x', accelerator: 'Hyper+Q'}}));
  await attempt('menu:app_menu', async () => {
    const [rid] = await C.invoke('plugin:menu|create_default');
    const previous = await C.invoke('plugin:menu|set_as_app_menu', {rid: rid});
    const items = await C.invoke('plugin:menu|items', {rid: rid});
    return {previous: previous, submenus: items.map(i => i.kind)};
  });
  await attempt('menu:unknown', () => C.invoke('plugin:menu|nope', {}));

  await fetch('http://127.0.0.1:' + PORT + '/report', {method: 'POST', body: JSON.stringify({name: 'results', results: results})});
  await C.invoke('e2e_exit', {code: 0});
}
main().catch(e => fetch('http://127.0.0.1:' + PORT + '/report',
  {method: 'POST', body: JSON.stringify({name: 'crashed', value: String(e)})}));
"""

# Two pixels: opaque red, half-transparent blue.
PIXELS = bytes([255, 0, 0, 255, 0, 0, 255, 128])


class BuiltinsEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        png = png_bytes(2, 1, PIXELS)
        png_path = os.path.join(cls.tmp.name, "two.png")
        with open(png_path, "wb") as f:
            f.write(png)
        pages = {}
        with Harness(lambda path, query: pages.get(path)) as h:
            script = ("const PORT = %d; const PNG = %s; const PNG_PATH = %s;\n"
                      % (h.port, json.dumps(base64.b64encode(png).decode()),
                         json.dumps(png_path))) + PAGE
            pages["/"] = ("text/html", "<!doctype html><html><body><script>%s</script>"
                                       "</body></html>" % script)
            cls.run_ = h.launch(
                [APP], env={"CASEMENT_E2E_APP_URL": h.url("/"),
                            "CASEMENT_E2E_GRANT": ",".join(GRANTS),
                            "XDG_DATA_HOME": "/srv/data", "XDG_STATE_HOME": "/srv/state"},
                until=lambda r: any(x.get("name") == "results" for x in r), timeout=120)
        reports = cls.run_.by_name()
        cls.crashed = reports.get("crashed")
        cls.results = reports.get("results", {}).get("results", {})

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def get(self, name):
        self.assertIsNone(self.crashed)
        self.assertIn(name, self.results, "no result %s; stderr:\n%s"
                      % (name, self.run_.stderr[-3000:]))
        return self.results[name]

    def resolved(self, name):
        rep = self.get(name)
        self.assertTrue(rep["ok"], rep)
        return rep["value"]

    def assertRejected(self, name, text):
        rep = self.get(name)
        self.assertFalse(rep["ok"], rep)
        self.assertEqual(rep["value"], text)

    def test_the_program_ends_cleanly(self):
        self.assertFalse(self.run_.timed_out, self.run_.stderr[-3000:])
        self.assertEqual(self.run_.returncode, 0, self.run_.stderr[-3000:])

    def test_window_queries_describe_the_main_window(self):
        self.assertEqual(self.resolved("window:title"), "casement e2e")
        self.assertEqual(self.resolved("window:title_by_label"), "casement e2e")
        self.assertEqual(self.resolved("window:inner_size"), {"width": 1024, "height": 700})
        outer = self.resolved("window:outer_size")
        self.assertGreaterEqual(outer["width"], 1024)
        self.assertGreaterEqual(outer["height"], 700)
        self.assertEqual(set(self.resolved("window:inner_position")), {"x", "y"})
        self.assertIs(self.resolved("window:is_resizable"), True)
        self.assertEqual(self.resolved("window:flags"), {
            "decorated": True, "visible": True, "maximized": False, "fullscreen": False,
            "onTop": False})
        self.assertEqual(self.resolved("window:scale_factor"), 1)
        self.assertEqual(self.resolved("window:all"), ["main"])
        self.assertIn(self.resolved("window:theme"), ("light", "dark"))
        self.assertIsNone(self.resolved("window:activity_name"))
        self.assertRejected("window:unknown_label", "window `nope` not found")
        self.assertRejected("window:bad_label", "invalid args `label` for command `title`: "
                                                "expected a string, got a number")

    def test_monitors_and_pointer_in_physical_pixels(self):
        primary = self.resolved("window:primary")
        self.assertEqual(primary["size"], {"width": 1600, "height": 1200})
        self.assertEqual(primary["position"], {"x": 0, "y": 0})
        self.assertEqual(primary["scaleFactor"], 1)
        self.assertEqual(set(primary["workArea"]), {"position", "size"})
        self.assertEqual(self.resolved("window:monitors"), [primary])
        self.assertEqual(self.resolved("window:current"), primary)
        self.assertEqual(self.resolved("window:from_point"), primary)
        self.assertIsNone(self.resolved("window:from_far_point"))
        self.assertEqual(set(self.resolved("window:cursor")), {"x", "y"})

    def test_webview_queries(self):
        self.assertEqual(self.resolved("webview:all"), [{"label": "main", "windowLabel": "main"}])
        size = self.resolved("webview:size")
        self.assertEqual(size["width"], 1024)
        position = self.resolved("webview:position")
        self.assertEqual(position["x"], 0)
        # Below the default menu bar.
        self.assertEqual(size["height"] + position["y"], 700)
        self.assertGreater(position["y"], 0)

    def test_application_identity(self):
        self.assertEqual(self.resolved("app:identity"), {
            "name": "casement e2e", "version": "0.3.1", "identifier": "test.casement.e2e",
            "framework": "0.1.0", "multiple": True, "bundle": None})
        self.assertEqual(self.resolved("app:listener"), "number")
        self.assertRejected("app:remove_twice", "invalid args `id` for command "
                            "`remove_listener`: no listener 999 for event `back-button`")

    def test_path_commands(self):
        self.assertEqual(self.resolved("path:join"), "a/c/d/")
        self.assertEqual(self.resolved("path:basename"), "y.tar")
        self.assertEqual(self.resolved("path:extname"), "md")
        self.assertEqual(self.resolved("path:app_data"), "/srv/data/test.casement.e2e/db")
        self.assertEqual(self.resolved("path:app_log"), "/srv/state/test.casement.e2e/logs")
        self.assertRejected("path:bad_dir", "invalid args `directory` for command "
                            "`resolve_directory`: unknown base directory \"nowhere\"")
        self.assertRejected("path:bad_arg", "invalid args `path` for command `basename`: "
                            "expected a string, got a number")
        self.assertRejected("path:missing_arg", "invalid args `paths` for command `join`: "
                            "missing required key `paths`")
        self.assertRejected("path:not_object", "invalid args for command `join`: "
                            "expected a JSON object")

    def test_images(self):
        self.assertEqual(self.resolved("image:new_size_rgba"), {
            "size": {"width": 2, "height": 1}, "rgba": [1, 2, 3, 4, 5, 6, 7, 8]})
        self.assertRejected("image:bad_length", "invalid args `rgba` for command `new`: "
                            "expected 4 bytes (width x height x 4), got 3")
        self.assertEqual(self.resolved("image:from_bytes"), {
            "size": {"width": 2, "height": 1}, "rgba": list(PIXELS)})
        self.assertEqual(self.resolved("image:from_raw_bytes"), {"width": 2, "height": 1})
        self.assertEqual(self.resolved("image:from_path"), {"width": 2, "height": 1})
        rep = self.get("image:not_an_image")
        self.assertFalse(rep["ok"])
        self.assertTrue(rep["value"].startswith("image decode: "), rep)
        self.assertRegex(self.get("image:closed")["value"],
                         r"^invalid args `rid` for command `size`: no image has rid \d+$")

    def test_menus(self):
        built = self.resolved("menu:build")
        self.assertEqual(built["saveId"], "save")
        self.assertEqual([(i["kind"], i["id"]) for i in built["items"]],
                         [("Submenu", built["items"][0]["id"]), ("Check", "wrap")])
        self.assertEqual([i["id"] for i in built["subItems"]], ["save"])
        self.assertEqual(built["text"], "Save all")
        self.assertIs(built["checked"], True)
        self.assertIsNone(built["previous"])  # the default bar is not a menu of the page's
        self.assertTrue(built["previousIsMenu"])
        self.assertTrue(built["sameSize"])
        self.assertEqual(built["removed"]["id"], "wrap")
        self.assertEqual(built["after"], 1)
        self.assertRejected("menu:inside_itself", "invalid args `items` for command `append`: "
                            "a submenu cannot be put inside itself")
        self.assertRejected("menu:wrong_kind", "invalid args `rid` for command `is_checked`: "
                            "a MenuItem has no checked state")
        self.assertRejected("menu:bad_accelerator", "invalid args `accelerator` for command "
                            "`new`: unknown modifier `Hyper` in `Hyper+Q`")
        app_menu = self.resolved("menu:app_menu")
        self.assertIsNone(app_menu["previous"])
        self.assertEqual(app_menu["submenus"], ["Submenu"] * 4)
        self.assertRejected("menu:unknown", "Command nope not found")


MENU_EVENT_PAGE = r"""
(async () => {
  const got = [];
  await C.listen('casement://menu-event', e => { got.push(e.payload); });
  const [item] = await C.invoke('plugin:menu|new',
    {kind: 'MenuItem', options: {id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S'}});
  const [off] = await C.invoke('plugin:menu|new',
    {kind: 'MenuItem', options: {id: 'off', text: 'Off', accelerator: 'Ctrl+D', enabled: false}});
  const [sub] = await C.invoke('plugin:menu|new', {kind: 'Submenu', options: {text: 'File', items: [item, off]}});
  const [menu] = await C.invoke('plugin:menu|new', {kind: 'Menu', options: {items: [sub]}});
  await C.invoke('plugin:menu|set_as_window_menu', {rid: menu});
  await report('menu:ready', {});
  for (let i = 0; i < 200 && got.length < 1; i++) await new Promise(r => setTimeout(r, 50));
  await new Promise(r => setTimeout(r, 300));
  await report('menu:events', {value: got});
  await C.invoke('e2e_exit', {code: 0});
})();
"""

# Runs the program, and once its page has set up its menu presses the keys of the menu's
# accelerators in the window (the disabled item's first), as a user would.
KEY_DRIVER = r"""
import json, subprocess, sys, time, urllib.request
app, port = sys.argv[1], sys.argv[2]
proc = subprocess.Popen([app])
for _ in range(600):
    reports = json.load(urllib.request.urlopen('http://127.0.0.1:%s/reports' % port))
    if any(r.get('name') == 'menu:ready' for r in reports):
        break
    time.sleep(0.1)
windows = subprocess.run(['xdotool', 'search', '--name', 'casement e2e'],
                         capture_output=True, text=True).stdout.split()
if windows:
    subprocess.run(['xdotool', 'windowfocus', '--sync', windows[-1]])
    time.sleep(0.3)
    subprocess.run(['xdotool', 'key', 'ctrl+d'])
    subprocess.run(['xdotool', 'key', 'ctrl+s'])
sys.exit(proc.wait())
"""


@unittest.skipUnless(shutil.which("xdotool"), "xdotool is not installed")
class MenuEvents(unittest.TestCase):
    def test_an_accelerator_emits_the_items_id(self):
        pages = {}
        with Harness(lambda path, query: pages.get(path)) as h:
            pages["/"] = ("text/html", "<!doctype html><script>%s%s</script>"
                          % (page_prelude(h.url("/report")), MENU_EVENT_PAGE))
            grants = ",".join("plugin:menu|" + c for c in ("new", "set_as_window_menu"))
            run = h.launch([sys.executable, "-c", KEY_DRIVER, APP, str(h.port)],
                           env={"CASEMENT_E2E_APP_URL": h.url("/"), "CASEMENT_E2E_GRANT": grants},
                           timeout=90)
        self.assertFalse(run.timed_out, run.stderr[-3000:])
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        # Only the enabled item reports; the disabled one's key does nothing.
        self.assertEqual(run.by_name().get("menu:events", {}).get("value"), ["save"],
                         run.stderr[-3000:])


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
