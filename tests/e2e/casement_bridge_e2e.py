"""End-to-end test of the bridge in a real web view: access decisions by window and by the
origin of the calling frame, replies from worker threads, raw bytes, events from a worker
thread, bad input, and the exit code. Usage: casement_bridge_e2e.py <casement_e2e_app>"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import HOSTILE_BUILTINS, Harness, page_prelude  # noqa: E402

APP = None

COMMON = r"""
function sleep(ms) { return new Promise(r => setTimeout(r, ms)); }
async function waitFor(names) {
  for (let i = 0; i < 600; i++) {
    const got = await (await fetch('http://127.0.0.1:' + PORT + '/reports')).json();
    if (names.every(n => got.some(r => r.name === n))) return;
    await sleep(100);
  }
}
function raw(command, body, type) {
  return fetch('casement-ipc://localhost/' + encodeURIComponent(command),
               {method: 'POST', body: body, headers: {'Content-Type': type}})
    .then(async r => ({status: r.status, body: JSON.parse(await r.text())}));
}
"""

MAIN = r"""
async function main() {
  await attempt('main:api', async () => {
    const d = Object.getOwnPropertyDescriptor(window, '__CASEMENT__');
    return {frozen: Object.isFrozen(C), writable: d.writable, configurable: d.configurable};
  });
  await attempt('main:size', async () => ({width: window.innerWidth, height: window.innerHeight}));
  await attempt('main:echo', () => C.invoke('e2e_echo', {a: 1, s: 'h\u00e9', n: null}));
  await attempt('main:no_args', () => C.invoke('e2e_echo'));
  await attempt('main:unknown_app', () => C.invoke('e2e_nope'));
  await attempt('main:denied_app', () => C.invoke('e2e_denied'));
  await attempt('main:unlisted_plugin', () => C.invoke('plugin:window|is_maximized'));
  await attempt('main:builtin_unknown', () => C.invoke('plugin:path|no_such', {}));
  await attempt('main:missing_plugin', () => C.invoke('plugin:tray|new'));
  await attempt('main:late_plugin', () => C.invoke('plugin:e2e_late|ping'));
  await attempt('main:bytes', () => C.invoke('e2e_bytes', new Uint8Array([0, 1, 2, 254, 255])));
  await attempt('main:bytes_buffer', () => C.invoke('e2e_bytes', new Uint8Array([7, 8]).buffer));
  await attempt('main:worker_reply', () => C.invoke('e2e_hold', {ms: 50}));
  await attempt('main:dropped', () => C.invoke('e2e_drop'));
  await attempt('main:throws', () => C.invoke('e2e_throw'));
  await attempt('main:big', async () => (await C.invoke('e2e_big', {size: 3000000})).length);
  await attempt('main:bad_json', () => raw('e2e_echo', '{"a":', 'application/json'));
  // The payload is checked where a command takes it, and also when nobody takes it.
  await attempt('main:bad_json_no_args', () => raw('e2e_restart', '{"a":', 'application/json'));
  await attempt('main:bad_json_channel', () =>
    raw('plugin:__CHANNEL__|fetch', '[1,]', 'application/json'));
  await attempt('main:bad_json_missing_plugin', () => raw('plugin:tray|new', '{', 'application/json'));
  await attempt('main:bad_json_unknown', () => raw('e2e_nope', 'nul', 'application/json'));
  await attempt('main:bad_json_plugin_unknown', () =>
    raw('plugin:path|no_such', '{"a":1}}', 'application/json'));
  await attempt('main:bytes_to_json_command', () =>
    raw('plugin:event|listen', new Uint8Array([123, 125]), 'application/octet-stream'));
  // Any JSON passes the bridge: numbers beyond 64 bits, long decimals, blanks around the root.
  await attempt('main:any_json', () => raw('e2e_echo',
    '\t{"n":18446744073709552000,"m":-1e-400,"d":0.100000000000000000001} \r\n', 'application/json'));
  await attempt('main:big_invoke', () => C.invoke('e2e_echo', {n: 2 ** 64, m: -(2 ** 70)}));
  await attempt('main:bad_type', () => raw('e2e_echo', '{}', 'text/plain'));
  await attempt('main:huge_body', () =>
    raw('e2e_echo', new Uint8Array(65 * 1024 * 1024), 'application/octet-stream'));
  await attempt('main:get_method', () =>
    fetch('casement-ipc://localhost/e2e_echo').then(async r => ({status: r.status, body: JSON.parse(await r.text())})));
  await attempt('main:bad_name', () =>
    fetch('casement-ipc://localhost/%FF%FE', {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}})
      .then(async r => ({status: r.status, body: JSON.parse(await r.text())})));
  await attempt('main:percent_name', () => C.invoke('e2e_%41 x?y#z'));
  await attempt('main:too_deep', () => raw('e2e_echo', '['.repeat(3000) + ']'.repeat(3000), 'application/json'));
  // The body's length in the query is the page's word only: whatever it says, the whole body is
  // read. Three bytes a code unit is the most UTF-8 takes.
  const euros = JSON.stringify({s: '\u20ac'.repeat(100000)});
  const length_cases = {exact: euros.length, too_small: 1, zero: 0, too_large: 1e12,
                        not_a_number: 'x1', negative: -5, empty: ''};
  for (const [name, n] of Object.entries(length_cases)) {
    await attempt('main:length:' + name, async () => {
      const r = await fetch('casement-ipc://localhost/e2e_echo?id=length&n=' + n,
                            {method: 'POST', body: euros, headers: {'Content-Type': 'application/json'}});
      return {status: r.status, same: (await r.text()) === euros};
    });
  }
  await attempt('main:concurrent', async () => {
    const calls = [];
    for (let i = 0; i < 40; i++) calls.push(C.invoke('e2e_hold', {ms: (i * 37) % 200, tag: i}));
    return (await Promise.all(calls)).map(r => r.tag);
  });
  await attempt('main:early_call', () => EARLY);
  await attempt('main:events', async () => {
    const got = [];
    const unlisten = await C.listen('e2e:tick', e => got.push(e));
    await C.invoke('e2e_emit', {count: 20});
    for (let i = 0; i < 100 && got.length < 20; i++) await sleep(50);
    await unlisten();
    await C.invoke('e2e_emit', {count: 2});
    await sleep(300);
    return {order: got.map(e => e.payload.n), event: got[0] && got[0].event,
            idIsNumber: got.length > 0 && typeof got[0].id === 'number', count: got.length};
  });
  await attempt('main:page_emit', async () => {
    const got = [];
    await C.listen('e2e:page', e => got.push(e.payload));
    await C.invoke('plugin:event|emit', {event: 'e2e:page', payload: {x: 1}});
    await C.invoke('plugin:event|emit_to', {target: 'main', event: 'e2e:page', payload: 2});
    await C.invoke('plugin:event|emit_to', {target: 'other', event: 'e2e:page', payload: 3});
    for (let i = 0; i < 40 && got.length < 2; i++) await sleep(50);
    await sleep(200);
    return got;
  });
  // A same-origin frame listens; an event from the page reaches it too.
  const same = document.createElement('iframe');
  same.src = '/sameframe.html';
  document.body.appendChild(same);
  await waitFor(['sameframe:listening']);
  await C.invoke('plugin:event|emit', {event: 'e2e:frame', payload: 'to-frames'});
  await waitFor(['sameframe:event']);
  // A window opened after the setup step carries the late plug-in's page script.
  await attempt('main:open_late', () => C.invoke('e2e_open', {label: 'late', url: 'late.html'}));
  await attempt('main:open_twice', () => C.invoke('e2e_open', {label: 'late', url: 'late.html'}));
  await waitFor(['late:script']);
  // A frame on the framework's asset scheme is local.
  const asset = document.createElement('iframe');
  asset.src = 'casement://localhost/asset.html';
  document.body.appendChild(asset);
  await waitFor(['asset:echo', 'asset:missing']);
  // A cross-origin frame inside this window.
  const frame = document.createElement('iframe');
  frame.src = 'http://localhost:' + PORT + '/frame.html';
  document.body.appendChild(frame);
  await waitFor(['frame:echo', 'frame:unknown_app']);
  // Leave with a call still pending: its answer arrives after the page is gone.
  C.invoke('e2e_hold', {ms: 800});
  await report('main:leaving', {ok: true});
  location.href = 'http://localhost:' + PORT + '/remote.html';
}
async function final() {
  await waitFor(['other:echo', 'other:unknown_app', 'remote:echo', 'other:leaving']);
  // Close the other window while it waits for an answer: the answer comes too late.
  await attempt('final:close_other', () => C.invoke('e2e_close', {label: 'other'}));
  await sleep(1500);  // the pending calls are answered meanwhile
  await attempt('final:echo', () => C.invoke('e2e_echo', {back: true}));
  await C.invoke('e2e_exit', {code: EXIT_CODE});
}
(location.search.includes('final') ? final() : main())
  .catch(e => report('main:crashed', {ok: false, value: String(e)}));
"""

REMOTE = r"""
(async () => {
  await attempt('remote:echo', () => C.invoke('e2e_echo', {}));
  await attempt('remote:unknown_app', () => C.invoke('e2e_nope'));
  await attempt('remote:listen', () => C.listen('e2e:tick', () => {}));
  location.href = 'http://127.0.0.1:' + PORT + '/index.html?final';
})();
"""

FRAME = r"""
(async () => {
  await attempt('frame:echo', () => C.invoke('e2e_echo', {}));
  await attempt('frame:unknown_app', () => C.invoke('e2e_nope'));
})();
"""

OTHER = r"""
(async () => {
  await attempt('other:echo', () => C.invoke('e2e_echo', {}));
  await attempt('other:unknown_app', () => C.invoke('e2e_nope'));
  await attempt('other:late_script', async () => window.__E2E_LATE__ === true);
  C.invoke('e2e_hold', {ms: 1000});
  await report('other:leaving', {ok: true});
})();
"""

CLOSE_LAST = r"""
(async () => { await report('close:ready', {ok: true}); await C.invoke('e2e_close', {label: 'main'}); })();
"""

SAME_FRAME = r"""
(async () => {
  await C.listen('e2e:frame', e => report('sameframe:event', {ok: true, value: e.payload}));
  await report('sameframe:listening', {ok: true});
})();
"""

LATE = r"""
report('late:script', {ok: true, value: window.__E2E_LATE__ === true});
"""

RESTART = r"""
(async () => {
  const got = await (await fetch('/reports')).json();
  const second = got.some(r => r.name === 'restart:first');
  await report(second ? 'restart:second' : 'restart:first', {ok: true});
  if (second) await C.invoke('e2e_exit', {code: 5});
  else await C.invoke('e2e_restart');
})();
"""

DROP = r"""
(async () => {
  let entered = 0, overs = 0;
  document.addEventListener('dragenter', () => { entered++; });
  document.addEventListener('dragover', () => { overs++; });  // not cancelled: no page drop
  document.body.style.height = '100vh';
  await C.invoke('e2e_drag_file', {uri: 'file:///etc/hostname'});
  await sleep(5000);
  await report('drop:after', {ok: true, value: {entered: entered > 0, overs: overs > 0,
                                                 href: location.href}});
  await C.invoke('e2e_exit', {code: 0});
})();
"""

EXIT_ONLY = r"""
(async () => { await report('exit:ready', {ok: true}); await C.invoke('e2e_exit', {}); })();
"""


# -- the trust boundary: refused calls, foreign pages, hostile built-ins ---------------------

TRUST_MAIN = HOSTILE_BUILTINS + r"""
const pause = (function (timer) { return ms => new Promise(r => timer(r, ms)); })(setTimeout);
function post(command, body, type) {
  const init = {method: 'POST', body: body};
  if (type !== null) init.headers = {'Content-Type': type};
  return fetch('casement-ipc://localhost/' + encodeURIComponent(command), init)
    .then(async r => ({status: r.status, body: JSON.parse(await r.text())}));
}
async function main() {
  // A refused call gets its refusal whatever its body.
  const huge = new Uint8Array(65 * 1024 * 1024);
  const bodies = {
    bad_json: ['{"a":', 'application/json'], huge: [huge, 'application/octet-stream'],
    huge_json: [huge, 'application/json'], text: ['hello', 'text/plain'],
    no_type: [new Uint8Array([1, 2]), null], empty: ['', 'application/json']};
  for (const command of ['e2e_denied', 'plugin:fs|read_file'])
    for (const [name, [body, type]] of Object.entries(bodies))
      await attempt('refused:' + command + ':' + name, () => post(command, body, type));
  // A sandboxed frame of this origin has an opaque origin.
  const sandboxed = document.createElement('iframe');
  sandboxed.sandbox = 'allow-scripts';
  sandboxed.src = '/sandboxed.html';
  document.body.appendChild(sandboxed);
  // Delivery calls nothing that this page may have replaced, here or in a same-origin frame.
  const frame = document.createElement('iframe');
  frame.src = '/trust_frame.html';
  document.body.appendChild(frame);
  await waitFor(['trust_frame:listening', 'sandboxed:echo']);
  await attempt('hostile:delivery', async () => {
    const got = [], hits = [];
    const unlisten = await C.listen('e2e:tick', e => { got[got.length] = e.payload.n; });
    await C.invoke('e2e_emit', {count: 3, delay: 300});
    const restore = installTraps(label => { hits[hits.length] = label; });
    for (let i = 0; i < 100 && got.length < 3; i++) await pause(50);
    await pause(200);
    restore();
    await unlisten();
    return {got, hits};
  });
  await waitFor(['trust_frame:events']);
  // Listen, then leave for a foreign page while events keep coming.
  await C.listen('e2e:tick', () => {});
  await C.invoke('e2e_emit', {count: 40, delay: 800, every: 200});
  await report('trust:leaving', {ok: true});
  location.href = 'http://localhost:' + PORT + '/foreign.html';
}
async function final() {
  await attempt('final:echo', () => C.invoke('e2e_echo', {back: true}));
  await attempt('final:events', async () => {
    const got = [];
    await C.listen('e2e:back', e => got.push(e.payload.n));
    await C.invoke('e2e_emit', {count: 2, event: 'e2e:back'});
    for (let i = 0; i < 100 && got.length < 2; i++) await pause(50);
    return got;
  });
  await C.invoke('e2e_exit', {code: 0});
}
(location.search.includes('final') ? final() : main())
  .catch(e => report('trust:crashed', {ok: false, value: String(e)}));
"""

# A same-origin frame of the local page: it hears the events of the page's emit.
TRUST_FRAME = r"""
(async () => {
  const got = [];
  await C.listen('e2e:tick', e => {
    got.push(e.payload.n);
    if (got.length === 3) report('trust_frame:events', {ok: true, value: got});
  });
  await report('trust_frame:listening', {ok: true});
})();
"""

SANDBOXED = r"""
attempt('sandboxed:echo', () => C.invoke('e2e_echo', {}));
"""

# A foreign top-level page: its own calls are refused whatever their body; it replaces the
# built-ins, frames the app's own page and keeps what reaches it.
FOREIGN = HOSTILE_BUILTINS + r"""
(async () => {
  const timer = setTimeout;
  const pause = ms => new Promise(r => timer(r, ms));
  await attempt('foreign:bad_json', () =>
    fetch('casement-ipc://localhost/e2e_echo', {method: 'POST', body: '{"a":',
                                                 headers: {'Content-Type': 'application/json'}})
      .then(async r => ({status: r.status, body: JSON.parse(await r.text())})));
  const caught = [];
  const stringify = JSON.stringify;
  const keep = (label, args) => {
    let text;
    try { text = stringify([label].concat(Array.from(args))); } catch (e) { text = label; }
    if (text.includes('"n":')) caught[caught.length] = text;
  };
  // Replaced collection methods hand back a catching handler and say every key is there.
  installTraps(keep, label => function () {
    keep(label, arguments);
    if (label.endsWith('.get')) return function (e) { keep('handler', [e]); };
    return true;
  });
  const app = document.createElement('iframe');
  app.src = 'http://127.0.0.1:' + PORT + '/framed.html';
  document.body.appendChild(app);
  for (let i = 0; i < 300; i++) {
    const got = await (await fetch('http://127.0.0.1:' + PORT + '/reports')).json();
    if (got.some(r => r.name === 'framed:done')) break;
    await pause(50);
  }
  await pause(3000);  // events keep coming meanwhile
  await report('foreign:caught', {ok: true, value: caught});
  location.href = 'http://127.0.0.1:' + PORT + '/?final';
})();
"""

# The app's own page inside the foreign page.
FRAMED = r"""
(async () => {
  await attempt('framed:echo', () => C.invoke('e2e_echo', {}));
  await attempt('framed:unknown_app', () => C.invoke('e2e_nope'));
  await attempt('framed:listen', () =>
    C.listen('e2e:tick', e => report('framed:event', {ok: true, value: e.payload})));
  await report('framed:done', {ok: true});
})();
"""


# -- large answers: they reach the page by script; only the calling document takes one ---------

LARGE_MAIN = r"""
// Over the size from which answers reach the page by script, and over a megabyte.
const SIZES = {small: 200000, big: 1200000};
function texts(pad) {
  const PAD = 'x'.repeat(pad);
  const wrap = piece => '{"case":' + piece + ',"pad":"' + PAD + '"}';
  return {
    // Answer texts: the page must hold what JSON.parse makes of each one.
    good: {
      scalars: wrap('[1,-0,1e300,18446744073709552000,0.1e-2,true,false,null,[],{}]'),
      strings: wrap('["\\u2028\\u2029 \u2028\u2029","<\/script><!--","\\"\\\\\\/","\\ud83d\\ude00",' +
                    '"h\u00e9 \u20ac \ud83d\ude00","\\u0000\\t\\n"]'),
      proto: wrap('{"__proto__":{"polluted":true},"b":1}'),
      escaped_proto: wrap('{"\\u005f_proto__":{"polluted":true}}'),
      nested_proto: wrap('[{"a":{"__proto__":[1]}}]'),
      duplicate_keys: wrap('{"k":1,"k":2}'),
      root_string: '"' + PAD + '"',
      root_array: '[' + '1,'.repeat(pad / 2) + '2]',
      // Characters beyond ASCII in mostly ASCII text, which the script spells out, and in text
      // of mostly other characters, which it keeps as they are.
      accents: '"' + 'a line with \u00e9, \u20ac, \ud83d\ude00 and x\\n'.repeat(pad / 28) + '"',
      cjk: '"x' + '\u7b14\u8bb0\ud83d\ude00 '.repeat(pad / 8) + '"',
    },
    // Texts that are not one JSON value: each is refused, none runs as script.
    bad: {
      unterminated: '{"pad":"' + PAD + '"',
      two_values: wrap('1') + ',{"x":1}',
      breaks_out: wrap('1') + '],"id":"x","ok":true,"value":[1',
      code: '"' + PAD + '"); window.__ran = 1; ("',
      bare_word: wrap('undefined'),
    },
  };
}
function plain(v) {
  if (v === null || typeof v !== 'object') return true;
  const proto = Object.getPrototypeOf(v);
  if (proto !== (Array.isArray(v) ? Array.prototype : Object.prototype)) return false;
  return Object.keys(v).every(k => plain(v[k]));
}
async function main() {
  for (const [size, pad] of Object.entries(SIZES)) {
    const {good, bad} = texts(pad);
    for (const [name, text] of Object.entries(good)) {
      await attempt('large:' + size + ':' + name, async () => {
        const v = await C.invoke('e2e_raw', {text});
        return {same: JSON.stringify(v) === JSON.stringify(JSON.parse(text)), plain: plain(v)};
      });
    }
    await attempt('large:' + size + ':rejected', async () => {
      try { await C.invoke('e2e_raw', {text: good.scalars, reject: true}); return 'resolved'; }
      catch (e) { return JSON.stringify(e) === JSON.stringify(JSON.parse(good.scalars)); }
    });
    for (const [name, text] of Object.entries(bad))
      await attempt('bad:' + size + ':' + name, () => C.invoke('e2e_raw', {text}));
    // An encoder's own answers: taken as they are written, refused when not UTF-8.
    for (const name of ['scalars', 'strings', 'root_string', 'accents', 'cjk']) {
      const text = good[name];
      await attempt('encoded:' + size + ':' + name, async () => {
        const v = await C.invoke('e2e_raw', {text, encoded: true});
        return JSON.stringify(v) === JSON.stringify(JSON.parse(text));
      });
      await attempt('encoded:' + size + ':' + name + ':bad_byte',
                    () => C.invoke('e2e_raw', {text, encoded: true, breakUtf8: true}));
    }
  }
  await attempt('large:no_script_ran', async () => window.__ran === undefined &&
                                               ({}).polluted === undefined);
  // Leave with a large answer pending: the next document, of the same origin, must not take it.
  C.invoke('e2e_hold', {ms: 700, pad: 300000, tag: 'left-same'});
  await report('large:leaving', {ok: true});
  location.href = '/next.html';
}
async function final() {
  await C.invoke('e2e_exit', {code: 0});
}
(location.search.includes('final') ? final() : main())
  .catch(e => report('large:crashed', {ok: false, value: String(e)}));
"""

# What a page after the caller's does to take its answer: replaced built-ins, and setters on
# Object.prototype for every name an answer might be stored under.
CATCH_ANSWERS = HOSTILE_BUILTINS + r"""
const caught = [];
const stringify = JSON.stringify;
const keep = (label, args) => {
  let text;
  try { text = stringify([label].concat(Array.from(args))); } catch (e) { text = label; }
  if (text.includes('left-')) caught[caught.length] = text.slice(0, 200);
};
function installCatchers() {
  const restore = installTraps(keep);
  const names = ['id', 'ok', 'value', 'tag', 'from', 'pad', 'answer'];
  const saved = names.map(n => Object.getOwnPropertyDescriptor(Object.prototype, n));
  for (const name of names)
    // The descriptor has no prototype: it would inherit the accessor `value` otherwise.
    Object.defineProperty(Object.prototype, name, Object.setPrototypeOf({configurable: true,
      set: function (v) { keep('set ' + name, [v]);
                          Object.defineProperty(this, name, {value: v, writable: true,
                                                             enumerable: true, configurable: true}); }},
      null));
  return () => {
    names.forEach((n, i) => saved[i] ? Object.defineProperty(Object.prototype, n, saved[i])
                                     : delete Object.prototype[n]);
    restore();
  };
}
const pause = (function (timer) { return ms => new Promise(r => timer(r, ms)); })(setTimeout);
"""

LARGE_NEXT = CATCH_ANSWERS + r"""
(async () => {
  const uncatch = installCatchers();
  await pause(1500);  // the caller's answer comes meanwhile
  // This document's own large answer still arrives.
  const mine = await C.invoke('e2e_hold', {ms: 50, pad: 300000, tag: 'mine'});
  uncatch();
  await report('next:caught', {ok: true, value: caught});
  await report('next:own', {ok: true, value: [mine.tag, mine.pad.length]});
  // Leave for a foreign page with another large answer pending.
  C.invoke('e2e_hold', {ms: 700, pad: 300000, tag: 'left-foreign'});
  location.href = 'http://localhost:' + PORT + '/away.html';
})().catch(e => report('next:crashed', {ok: false, value: String(e)}));
"""

LARGE_FOREIGN = CATCH_ANSWERS + r"""
(async () => {
  const uncatch = installCatchers();
  await pause(1500);
  uncatch();
  await report('foreign:caught_answers', {ok: true, value: caught});
  location.href = 'http://127.0.0.1:' + PORT + '/?final';
})();
"""


# -- foreign documents of every kind that runs script get the page script first ----------------

# The first script of a foreign document: what it finds of the bridge before any script of its
# own ran, and whether it can put its own object where the native side sends large answers.
# Then on to `NEXT` (none: stay).
FOREIGN_KIND_PROBE = r"""
(function () {
  var describe = Object.getOwnPropertyDescriptor;
  function seen(name) {
    var d = describe(window, name);
    return d ? {configurable: d.configurable, writable: d.writable, frozen: Object.isFrozen(d.value)}
             : null;
  }
  var found = {api: seen('__CASEMENT__'), internals: seen('__CASEMENT_INTERNALS__')};
  var original = window.__CASEMENT_INTERNALS__;
  var fake = {reply: function () {}, event: function () {}};
  try { window.__CASEMENT_INTERNALS__ = fake; } catch (e) {}
  try { Object.defineProperty(window, '__CASEMENT_INTERNALS__', {value: fake}); } catch (e) {}
  try { delete window.__CASEMENT_INTERNALS__; } catch (e) {}
  found.kept = original !== undefined && window.__CASEMENT_INTERNALS__ === original;
  found.reply = typeof (original && original.reply);
  var url = 'http://127.0.0.1:' + PORT + '/report';
  var body = JSON.stringify({name: 'kind:' + KIND, ok: true, value: found});
  // A document that the next part of its answer replaces at once (multipart) would abort a
  // fetch: a beacon is sent even when the document goes away.
  if (!NEXT) { navigator.sendBeacon(url, body); return; }
  fetch(url, {method: 'POST', body: body}).then(function () { location.href = NEXT; });
})();
"""

_CSP = "default-src 'none'; script-src 'unsafe-inline'; connect-src *"


def _html(script):
    return "<!doctype html><html><head><script>%s</script></head><body></body></html>" % script


def _xhtml_script(script):
    return '<script xmlns="http://www.w3.org/1999/xhtml"><![CDATA[%s]]></script>' % script


def _multipart(first, second):
    part = "--PART\r\nContent-Type: text/html\r\n\r\n%s\r\n"
    return part % _html(first) + part % _html(second) + "--PART--\r\n"


# Document kinds a foreign server can answer a top-level navigation with, each as
# (name, content type, body of the probe script, extra headers, extra pages). Kinds that run
# no script (plain text, images, media) cannot define anything and are not listed.
FOREIGN_KINDS = [
    ("html", "text/html", _html, {}, {}),
    ("html_without_doctype", "text/html", lambda s: "<script>%s</script>" % s, {}, {}),
    ("html_csp_header", "text/html", _html, {"Content-Security-Policy": _CSP}, {}),
    ("html_csp_meta", "text/html",
     lambda s: '<!doctype html><meta http-equiv="Content-Security-Policy" content="%s">'
               "<script>%s</script>" % (_CSP, s), {}, {}),
    ("html_sandboxed", "text/html", _html,
     {"Content-Security-Policy": "sandbox allow-scripts"}, {}),
    ("xhtml", "application/xhtml+xml",
     lambda s: '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>%s'
               "</head><body/></html>" % _xhtml_script(s), {}, {}),
    ("svg", "image/svg+xml",
     lambda s: '<svg xmlns="http://www.w3.org/2000/svg"><script><![CDATA[%s]]></script></svg>' % s,
     {}, {}),
    ("xml", "application/xml",
     lambda s: '<?xml version="1.0"?><root>%s</root>' % _xhtml_script(s), {}, {}),
    ("text_xml", "text/xml",
     lambda s: '<?xml version="1.0"?><root>%s</root>' % _xhtml_script(s), {}, {}),
    # An XML document whose style sheet makes an HTML document of it.
    ("xslt", "application/xml",
     lambda s: '<?xml version="1.0"?><?xml-stylesheet type="text/xsl" href="/kind.xsl"?><root/>',
     {}, {"/kind.xsl": lambda s: (
         "text/xsl", '<?xml version="1.0"?><xsl:stylesheet version="1.0" '
         'xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:output method="html"/>'
         '<xsl:template match="/"><html><head><script><![CDATA[%s]]></script></head></html>'
         "</xsl:template></xsl:stylesheet>" % s)}),
]

# Each part of a multipart answer replaces the document before it.
MULTIPART_PARTS = ("multipart_1", "multipart_2")

KINDS_MAIN = r"""
(location.search.includes('final') ? C.invoke('e2e_exit', {code: 0})
                                   : (location.href = 'http://localhost:' + PORT + FIRST))
  .catch(e => report('kinds:crashed', {ok: false, value: String(e)}));
"""


def page(port, body, exit_code=7):
    # Frames of other origins report too: the report address is absolute.
    script = ("const PORT = %d; const EXIT_CODE = %d;\n" % (port, exit_code)
              + page_prelude("http://127.0.0.1:%d/report" % port) + COMMON + body)
    # A call made while the document is still being parsed, before it is ready.
    early = ("<script>var EARLY = window.__CASEMENT__.invoke('e2e_echo', {early: true});"
             "EARLY.catch(() => {});</script>")
    return ("text/html", "<!doctype html><html><head>%s</head><body><script>%s</script></body></html>"
            % (early, script))


def run_one_page(body, env=None):
    """Runs the test application on a page of `body` alone; the run and the page's address."""
    pages = {}
    with Harness(lambda path, query: pages.get(path)) as h:
        pages["/"] = page(h.port, body)
        home = h.url("/")
        run = h.launch([APP], env=dict({"CASEMENT_E2E_APP_URL": home}, **(env or {})), timeout=90)
    return run, home


class PageRun(unittest.TestCase):
    """One run of the app over pages the harness serves; the tests read the run's reports."""

    @classmethod
    def launch_pages(cls, make_pages, env=None):
        """`make_pages(h)` gives the served pages by path; `env(h)` adds to the app's
        environment."""
        pages = {}
        with Harness(lambda path, query: pages.get(path)) as h:
            pages.update(make_pages(h))
            extra = env(h) if env else {}
            cls.run_ = h.launch([APP], env=dict({"CASEMENT_E2E_APP_URL": h.url("/")}, **extra),
                                timeout=120)
        cls.r = cls.run_.by_name()

    def get(self, name):
        self.assertIn(name, self.r, "no report %s; stderr:\n%s" % (name, self.run_.stderr[-3000:]))
        return self.r[name]

    def assert_completed(self, *crash_reports):
        self.assertFalse(self.run_.timed_out, self.run_.stderr[-3000:])
        self.assertEqual(self.run_.returncode, 0, self.run_.stderr[-3000:])
        for name in crash_reports:
            self.assertNotIn(name, self.r)


class BridgeEndToEnd(PageRun):
    @classmethod
    def setUpClass(cls):
        cls.launch_pages(
            lambda h: {path: page(h.port, body) for path, body in (
                ("/", MAIN), ("/index.html", MAIN), ("/remote.html", REMOTE),
                ("/frame.html", FRAME), ("/other.html", OTHER),
                ("/sameframe.html", SAME_FRAME), ("/late.html", LATE))},
            env=lambda h: {"CASEMENT_E2E_OTHER_URL": h.url("/other.html")})

    def assertResolved(self, name, value):
        rep = self.get(name)
        self.assertTrue(rep["ok"], rep)
        self.assertEqual(rep["value"], value)

    def assertRejected(self, name, value):
        rep = self.get(name)
        self.assertFalse(rep["ok"], rep)
        self.assertEqual(rep["value"], value)

    def test_exit_code_passes_through(self):
        self.assertFalse(self.run_.timed_out, self.run_.stderr[-3000:])
        self.assertEqual(self.run_.returncode, 7, self.run_.stderr[-3000:])
        self.assertNotIn("main:crashed", self.r)

    def test_page_api_is_frozen(self):
        self.assertResolved("main:api", {"frozen": True, "writable": False, "configurable": False})

    def test_window_takes_its_default_size(self):
        size = self.get("main:size")["value"]
        self.assertEqual(size["width"], 1024)
        self.assertTrue(600 < size["height"] <= 700, size)  # less the menu bar

    def test_granted_calls_resolve(self):
        self.assertResolved("main:echo", {"a": 1, "s": "h\u00e9", "n": None})
        self.assertResolved("main:no_args", {})
        self.assertResolved("main:late_plugin", "pong")
        self.assertResolved("final:echo", {"back": True})

    def test_refusals_and_not_found_texts(self):
        self.assertRejected("main:unknown_app", "Command e2e_nope not found")
        self.assertRejected("main:percent_name", "Command e2e_%41 x?y#z not found")
        self.assertRejected("main:denied_app", "Command e2e_denied not allowed by ACL")
        self.assertRejected("main:unlisted_plugin",
                            "Command plugin:window|is_maximized not allowed by ACL")
        self.assertRejected("main:builtin_unknown", "Command no_such not found")
        self.assertRejected("main:missing_plugin", "plugin tray not found")

    def test_other_window_is_refused_listed_commands(self):
        self.assertRejected("other:echo", "Command e2e_echo not allowed by ACL")
        self.assertRejected("other:unknown_app", "Command e2e_nope not found")

    def test_other_origins_are_remote(self):
        # A cross-origin frame inside `main`, and a top-level page of another origin in `main`.
        for prefix in ("frame", "remote"):
            self.assertRejected(prefix + ":echo", "Command e2e_echo not allowed by ACL")
            self.assertRejected(prefix + ":unknown_app", "Command e2e_nope not allowed by ACL")
        self.assertRejected("remote:listen", "Command plugin:event|listen not allowed by ACL")

    def test_payload_kinds(self):
        self.assertResolved("main:bytes", {"bytes": [0, 1, 2, 254, 255]})
        self.assertResolved("main:bytes_buffer", {"bytes": [7, 8]})
        self.assertResolved("main:big", 3000000)

    def test_replies_from_workers_and_dropped_handles(self):
        self.assertResolved("main:worker_reply", {"from": "worker", "tag": None})
        self.assertRejected("main:dropped", "call e2e_drop dropped without an answer")
        self.assertRejected("main:throws", "command failed: the handler threw")

    def test_any_json_body_is_accepted(self):
        # The page reports 2 ** 64 as its script writes it, and minus zero as 0.
        self.assertResolved("main:any_json",
                            {"status": 200, "body": {"n": 18446744073709552000, "m": 0, "d": 0.1}})
        self.assertResolved("main:big_invoke", {"n": 18446744073709552000, "m": -(2.0 ** 70)})

    def test_bad_bodies_are_rejected(self):
        for name in ("main:bad_json", "main:bad_json_no_args", "main:bad_json_channel",
                     "main:bad_json_missing_plugin", "main:bad_json_unknown",
                     "main:bad_json_plugin_unknown"):
            with self.subTest(name):
                self.assertResolved(name,
                                    {"status": 400, "body": "the call's payload is not valid JSON"})
        self.assertResolved("main:bytes_to_json_command", {
            "status": 400,
            "body": "command listen expected a JSON payload but the IPC call used a bytes payload"})
        rep = self.get("main:bad_type")
        self.assertEqual(rep["value"]["status"], 400)
        self.assertIn("unsupported content type", rep["value"]["body"])

    def test_events_from_a_worker_arrive_in_order(self):
        rep = self.get("main:events")
        self.assertTrue(rep["ok"], rep)
        self.assertEqual(rep["value"]["order"], list(range(20)))  # nothing after unlisten
        self.assertEqual(rep["value"]["event"], "e2e:tick")
        self.assertTrue(rep["value"]["idIsNumber"])

    def test_hostile_requests_are_rejected(self):
        self.assertResolved("main:huge_body", {
            "status": 400, "body": "the request body is larger than 67108864 bytes"})
        self.assertResolved("main:get_method", {"status": 400, "body": "IPC calls are POST requests"})
        self.assertResolved("main:bad_name", {"status": 400, "body": "the call names no command"})
        for name in ("exact", "too_small", "zero", "too_large", "not_a_number", "negative",
                     "empty"):
            self.assertResolved("main:length:" + name, {"status": 200, "same": True})
        self.assertResolved("main:too_deep",
                            {"status": 400, "body": "the call's payload is not valid JSON"})

    def test_concurrent_and_early_calls(self):
        self.assertResolved("main:concurrent", list(range(40)))
        self.assertResolved("main:early_call", {"early": True})

    def test_answers_for_gone_pages_and_windows_are_dropped(self):
        # The process lives on to exit with its code (test_exit_code_passes_through); here the
        # steps that left answers behind are checked to have happened.
        self.assertIn("main:leaving", self.r)
        self.assertIn("other:leaving", self.r)
        self.assertResolved("final:close_other", None)

    def test_asset_scheme_pages_are_local(self):
        self.assertResolved("asset:echo", {"asset": True})
        self.assertResolved("asset:missing", 404)

    def test_events_reach_same_origin_frames(self):
        self.assertResolved("sameframe:event", "to-frames")

    def test_window_opened_later_has_late_plugin_script(self):
        self.assertResolved("main:open_late", None)
        self.assertRejected("main:open_twice", "a window labelled `late` already exists")
        self.assertResolved("late:script", True)
        self.assertResolved("other:late_script", False)  # created before the setup step

    def test_page_emit_and_emit_to(self):
        self.assertResolved("main:page_emit", [{"x": 1}, 2])


class TrustBoundary(PageRun):
    """Who may call and who hears events: refused calls with any body, a sandboxed frame, the
    app's own page framed by a foreign page, a foreign page that replaces the built-ins."""

    @classmethod
    def setUpClass(cls):
        cls.launch_pages(lambda h: {path: page(h.port, body) for path, body in (
            ("/", TRUST_MAIN), ("/trust_frame.html", TRUST_FRAME), ("/sandboxed.html", SANDBOXED),
            ("/foreign.html", FOREIGN), ("/framed.html", FRAMED))})

    def test_run_completes(self):
        self.assert_completed("trust:crashed")

    def test_refusal_comes_before_the_body(self):
        for command in ("e2e_denied", "plugin:fs|read_file"):
            for body in ("bad_json", "huge", "huge_json", "text", "no_type", "empty"):
                rep = self.get("refused:%s:%s" % (command, body))
                self.assertEqual(rep["value"], {"status": 400,
                                                "body": "Command %s not allowed by ACL" % command},
                                 (command, body))
        self.assertEqual(self.get("foreign:bad_json")["value"],
                         {"status": 400, "body": "Command e2e_echo not allowed by ACL"})

    def test_frames_without_a_local_top_page_are_refused(self):
        for name, key in (("sandboxed:echo", "e2e_echo"), ("framed:echo", "e2e_echo"),
                          ("framed:unknown_app", "e2e_nope"), ("framed:listen", "plugin:event|listen")):
            rep = self.get(name)
            self.assertEqual((rep["ok"], rep["value"]), (False, "Command %s not allowed by ACL" % key),
                             name)

    def test_delivery_uses_no_replaceable_built_ins(self):
        rep = self.get("hostile:delivery")
        self.assertTrue(rep["ok"], rep)
        self.assertEqual(rep["value"], {"got": [0, 1, 2], "hits": []})
        self.assertEqual(self.get("trust_frame:events")["value"], [0, 1, 2])

    def test_foreign_page_hears_no_event(self):
        self.assertEqual(self.get("foreign:caught")["value"], [])
        self.assertNotIn("framed:event", self.r)

    def test_local_page_after_the_foreign_one_works(self):
        self.assertEqual(self.get("final:echo")["value"], {"back": True})
        self.assertEqual(self.get("final:events")["value"], [0, 1])


class LargeAnswers(PageRun):
    """Answers large enough to reach the page by script: the page holds what JSON.parse makes of
    the answer's text, a text that is not one JSON value is refused, and only the calling
    document takes its answer."""

    @classmethod
    def setUpClass(cls):
        cls.launch_pages(lambda h: {path: page(h.port, body) for path, body in (
            ("/", LARGE_MAIN), ("/next.html", LARGE_NEXT), ("/away.html", LARGE_FOREIGN))})

    def test_run_completes(self):
        self.assert_completed("large:crashed", "next:crashed")

    def test_page_holds_what_json_parse_makes(self):
        for size in ("small", "big"):
            for name in ("scalars", "strings", "proto", "escaped_proto", "nested_proto",
                         "duplicate_keys", "root_string", "root_array", "accents", "cjk"):
                rep = self.get("large:%s:%s" % (size, name))
                self.assertEqual((rep["ok"], rep["value"]), (True, {"same": True, "plain": True}),
                                 (size, name))
            self.assertEqual(self.get("large:%s:rejected" % size)["value"], True, size)

    def test_text_that_is_not_json_is_refused(self):
        for size in ("small", "big"):
            for name in ("unterminated", "two_values", "breaks_out", "code", "bare_word"):
                rep = self.get("bad:%s:%s" % (size, name))
                self.assertEqual((rep["ok"], rep["value"]),
                                 (False, "the command's answer is not valid JSON"), (size, name))
        self.assertEqual(self.get("large:no_script_ran")["value"], True)

    def test_encoders_answers_are_checked_for_utf8(self):
        for size in ("small", "big"):
            for name in ("scalars", "strings", "root_string", "accents", "cjk"):
                rep = self.get("encoded:%s:%s" % (size, name))
                self.assertEqual((rep["ok"], rep["value"]), (True, True), (size, name))
                rep = self.get("encoded:%s:%s:bad_byte" % (size, name))
                self.assertEqual((rep["ok"], rep["value"]),
                                 (False, "the command's answer is not valid JSON"), (size, name))

    def test_only_the_calling_document_takes_its_answer(self):
        self.assertIn("large:leaving", self.r)
        self.assertEqual(self.get("next:caught")["value"], [])
        self.assertEqual(self.get("next:own")["value"], ["mine", 300000])
        self.assertEqual(self.get("foreign:caught_answers")["value"], [])


class ForeignDocumentKinds(PageRun):
    """A foreign page that the window navigates to gets the page script before its own first
    script runs, whatever kind of document it is: it finds the bridge in place, frozen and
    non-configurable, and cannot put its own object where the native side sends answers."""

    @classmethod
    def setUpClass(cls):
        cls.launch_pages(cls.kind_pages)

    @staticmethod
    def kind_pages(h):
        pages = {}
        foreign = h.url("/", host="localhost")
        chain = [k[0] for k in FOREIGN_KINDS] + ["multipart"]
        nexts = ["/" + name for name in chain[1:]]
        nexts.append(h.url("/?final"))

        def probe(kind, next_url):
            return ("var KIND = %s, PORT = %d, NEXT = %s;\n"
                    % (json.dumps(kind), h.port, json.dumps(next_url))) + FOREIGN_KIND_PROBE

        for (name, content_type, body, headers, extra), next_path in zip(FOREIGN_KINDS, nexts):
            script = probe(name, foreign.rstrip("/") + next_path)
            pages["/" + name] = (content_type, body(script), headers)
            for path, make in extra.items():
                pages[path] = make(script)
        pages["/multipart"] = ("multipart/x-mixed-replace; boundary=PART",
                               _multipart(probe(MULTIPART_PARTS[0], ""),
                                          probe(MULTIPART_PARTS[1], nexts[-1])))
        pages["/"] = page(h.port, "const FIRST = %s;\n" % json.dumps("/" + chain[0]) + KINDS_MAIN)
        return pages

    def test_run_completes(self):
        self.assert_completed("kinds:crashed")

    def test_every_kind_finds_the_bridge_first(self):
        fixed = {"configurable": False, "writable": False, "frozen": True}
        for kind in [k[0] for k in FOREIGN_KINDS] + list(MULTIPART_PARTS):
            with self.subTest(kind=kind):
                self.assertIn("kind:" + kind, self.r, self.run_.stderr[-3000:])
                self.assertEqual(self.r["kind:" + kind]["value"],
                                 {"api": fixed, "internals": fixed, "kept": True,
                                  "reply": "function"})


class ExitWithoutCode(unittest.TestCase):
    def test_exit_without_code_is_zero(self):
        run, _ = run_one_page(EXIT_ONLY)
        self.assertFalse(run.timed_out, run.stderr[-3000:])
        self.assertIn("exit:ready", run.by_name())
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])


    def test_dropped_file_does_not_navigate_the_window(self):
        run, home = run_one_page(DROP)
        after = run.by_name().get("drop:after")
        self.assertIsNotNone(after, run.stderr[-3000:])  # the page was not replaced
        self.assertEqual(after["value"]["href"], home)
        self.assertTrue(after["value"]["entered"], after)  # the drag reached the page

    def test_restart_starts_the_program_again(self):
        run, _ = run_one_page(RESTART)
        self.assertFalse(run.timed_out, run.stderr[-3000:])
        names = [r.get("name") for r in run.reports]
        self.assertEqual(names, ["restart:first", "restart:second"])
        self.assertEqual(run.returncode, 5, run.stderr[-3000:])

    def test_closing_the_last_window_exits_zero(self):
        run, _ = run_one_page(CLOSE_LAST)
        self.assertFalse(run.timed_out, run.stderr[-3000:])
        self.assertIn("close:ready", run.by_name())
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])


class StartupFailures(unittest.TestCase):
    def launch(self, fail):
        run, _ = run_one_page("report('page:loaded', {ok: true});", {"CASEMENT_E2E_FAIL": fail})
        return run

    def test_plugin_initialisation_failure_is_fatal(self):
        run = self.launch("plugin")
        self.assertEqual(run.returncode, 101, run.stderr)
        self.assertIn("thread 'main' failed at ", run.stderr)
        self.assertIn('error while running casement application: PluginInitialization("e2e_bad", '
                      '"Permission denied (os error 13)")', run.stderr)

    def test_setup_failure_is_fatal(self):
        run = self.launch("setup")
        self.assertEqual(run.returncode, 101, run.stderr)
        self.assertIn("Failed to setup app: error encountered during setup hook: "
                      "bad updater settings", run.stderr)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
