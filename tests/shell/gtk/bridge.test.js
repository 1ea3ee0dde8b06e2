// The page bridge in a stand-in window: what each page-side call sends and how answers
// come back. Run by node's test runner.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

// The client's helpers, filled in as the backend fills them from the context.
const helpers = [['setExportProgress', 'set_export_progress', ['progress']],
                 ['allowSleep', 'allow_sleep', []]];
const source = fs.readFileSync(path.join(__dirname, '../../../src/shell/gtk/bridge.js'), 'utf8')
  .replace('/*@PAGE_HELPERS@*/ []', JSON.stringify(helpers));

// A window with just what the bridge touches; fetch answers from `reply`, once `hold`'s
// promise (if it gives one) is settled. Pieces of a long call are put together as the client
// does (each in order, or the test fails) and answered null; `pieces` lists their names and
// lengths, and `refusePiece` may answer one instead.
function load(reply, hold = () => undefined, refusePiece = () => undefined) {
  const sent = [];
  const pieces = [];
  const listeners = {};
  let joined = '';
  const response = (answer) => ({ json: async () => answer, clone() { return this; } });
  const window = {
    fetch: async (url, init) => {
      assert.strictEqual(init.body, undefined);
      let raw = init.headers['Corvala-Call'];
      const piece = init.headers['Corvala-Call-Piece'];
      if (piece !== undefined) {
        pieces.push({ piece, length: raw.length });
        const [, at, length] = piece.split(' ').map(Number);
        assert.strictEqual(at, joined.length, 'pieces arrive in order');
        const refused = refusePiece(pieces.at(-1));
        if (refused) {
          joined = '';
          return response(refused);
        }
        joined += raw;
        if (joined.length < length) return response({ ok: true, value: null });
        [raw, joined] = [joined, ''];
      }
      const body = JSON.parse(decodeURIComponent(raw));
      sent.push({ url, method: init.method, raw, ...body });
      await hold(body);
      return response(reply(body));
    },
    addEventListener: (type, fn) => { listeners[type] = fn; },
  };
  const run = new Function('window', 'EventTarget', 'Event', 'setTimeout', 'document',
                           'HTMLAnchorElement', 'HTMLAreaElement', 'URL', source);
  run(window, EventTarget, Event, setTimeout, {}, class {}, class {}, URL);
  return { api: window.__CORVALA__, window, sent, pieces, listeners };
}

const ok = (value) => ({ ok: true, value });

test('namespaces map camel-case names to plugin commands', async () => {
  const { api, sent } = load(() => ok(null));
  await api.window.isMaximized({ label: 'main' });
  await api.path.resolveDirectory({ directory: 'download' });
  await api.clipboard.writeText({ text: 'x' });
  await api.notification.isPermissionGranted();
  await api.client.setExportProgress(0.5);
  await api.client.allowSleep();
  const cmds = sent.map((s) => s.cmd);
  assert.ok(cmds.includes('plugin:window|is_maximized'));
  assert.ok(cmds.includes('plugin:path|resolve_directory'));
  assert.ok(cmds.includes('plugin:clipboard-manager|write_text'));
  assert.ok(cmds.includes('plugin:notification|is_permission_granted'));
  assert.deepStrictEqual(sent.find((s) => s.cmd === 'set_export_progress').args,
                         { progress: 0.5 });
  assert.deepStrictEqual(sent.find((s) => s.cmd === 'allow_sleep').args, {});
  assert.deepStrictEqual(Object.keys(api.client), ['setExportProgress', 'allowSleep']);
  assert.ok(sent.every((s) => s.method === 'POST'));
});

test('the call header is printable ASCII and carries any text intact', async () => {
  const { api, sent } = load(() => ok(null));
  const text = '100% \u00e9\u4e2d\ud83c\udfa5 "q" \\ \n\t\u0000\u007f \ud800 end ';
  await api.clipboard.writeText({ text });
  const call = sent.find((s) => s.cmd === "plugin:clipboard-manager|write_text");
  assert.ok(/^[\x20-\x7e]+$/.test(call.raw), call.raw);
  assert.deepStrictEqual(call.args, { text });
});

test('an error answer rejects with its message; a broken answer rejects too', async () => {
  const { api } = load((body) => body.cmd === 'bad' ? { ok: false, error: 'nope' } : 42);
  await assert.rejects(api.core.invoke('bad', {}), (e) => e === 'nope');
  await assert.rejects(api.core.invoke('other', {}), (e) => e === 'invalid answer');
});

test('listen registers a handler id, delivers events and unlistens', async () => {
  const { api, sent } = load((body) => ok(body.cmd === 'plugin:event|listen' ? 7 : null));
  const seen = [];
  const unlisten = await api.event.listen('record-toggle', (e) => seen.push(e));
  const listen = sent.find((s) => s.cmd === 'plugin:event|listen');
  assert.strictEqual(listen.args.event, 'record-toggle');
  api.__deliver(listen.args.handler, 'record-toggle', 7, 'null');
  api.__deliver(999, 'record-toggle', 8, 'null');  // unknown: ignored
  assert.deepStrictEqual(seen, [{ event: 'record-toggle', id: 7, payload: null }]);
  await unlisten();
  assert.deepStrictEqual(sent.at(-1).args, { event: 'record-toggle', eventId: 7 });
  api.__deliver(listen.args.handler, 'record-toggle', 7, 'null');
  assert.strictEqual(seen.length, 1);
});

test('payloads are read as JSON: "__proto__" stays an own key', async () => {
  const { api, sent } = load((body) => ok(body.cmd === 'plugin:event|listen' ? 3 : null));
  const seen = [];
  await api.event.listen('x', (e) => seen.push(e.payload));
  const handler = sent.find((s) => s.cmd === 'plugin:event|listen').args.handler;
  api.__deliver(handler, 'x', 3, '{"__proto__":{"polluted":true},"a":1}');
  const [payload] = seen;
  assert.ok(Object.prototype.hasOwnProperty.call(payload, '__proto__'));
  assert.deepStrictEqual(payload['__proto__'], { polluted: true });
  assert.strictEqual(Object.getPrototypeOf(payload), Object.prototype);
  assert.strictEqual(payload.polluted, undefined);
  assert.strictEqual({}.polluted, undefined);
});

test('a call whose answer the page may not read rejects as not allowed', async () => {
  const { api } = load(() => { throw new TypeError('Load failed'); });
  await assert.rejects(api.core.invoke('plugin:app|version', {}), (e) => e ===
    'command plugin:app|version not allowed: the client does not hear calls from this page');
});

test('the API object cannot be replaced by the page', () => {
  const { api, window } = load(() => ok(null));
  assert.throws(() => { window.__CORVALA__ = {}; }, TypeError);
  assert.strictEqual(window.__CORVALA__, api);
  assert.ok(Object.isFrozen(api) && Object.isFrozen(api.window));
});

test('confirm answers a promise of yes or no', async () => {
  let button = 'Ok';
  const { window } = load((body) => ok(body.cmd === 'plugin:dialog|message' ? button : null));
  assert.strictEqual(await window.confirm('Delete?'), true);
  button = 'Cancel';
  assert.strictEqual(await window.confirm('Delete?'), false);
});

test('long calls are sent when they fit beside those in flight, in the order made', async () => {
  const answers = [];  // the held calls' answers, in the order sent
  const held = (body) => !body.cmd.startsWith('plugin:');  // not the bridge's own call at load
  const { api, sent: all } = load((body) => ok(body.cmd), (body) =>
    (held(body) ? new Promise((resolve) => answers.push(resolve)) : undefined));
  const sent = { map: (f) => all.filter(held).map(f) };
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const pad = (mib) => ({ pad: 'x'.repeat(mib * 1024 * 1024) });
  const calls = [api.core.invoke('a', pad(12)), api.core.invoke('b', pad(12)),
                 api.core.invoke('c', {}), api.core.invoke('d', pad(4))];
  await settle();
  // b would make 24 MiB in flight: it waits, and the calls after it wait behind it.
  assert.deepStrictEqual(sent.map((s) => s.cmd), ['a']);
  answers.shift()();
  assert.strictEqual(await calls[0], 'a');
  await settle();
  // 12 + 4 MiB fit together.
  assert.deepStrictEqual(sent.map((s) => s.cmd), ['a', 'b', 'c', 'd']);
  while (answers.length > 0) answers.shift()();
  assert.deepStrictEqual(await Promise.all(calls), ['a', 'b', 'c', 'd']);
  // A call longer than the client hears is never sent.
  await assert.rejects(api.core.invoke('e', pad(21)),
                       (e) => e === 'request too large (more than 20971520 bytes)');
  assert.deepStrictEqual(sent.map((s) => s.cmd), ['a', 'b', 'c', 'd']);
});

test('a long call refused unreadably lets the next one go', async () => {
  const { api, sent } = load((body) => {
    if (body.cmd === 'first') throw new TypeError('Load failed');
    return ok(body.cmd);
  });
  const pad = { pad: 'x'.repeat(15 * 1024 * 1024) };
  const first = api.core.invoke('first', pad);
  const second = api.core.invoke('second', pad);
  await assert.rejects(first, (e) => e.startsWith('command first not allowed'));
  assert.strictEqual(await second, 'second');
  assert.deepStrictEqual(sent.filter((s) => !s.cmd.startsWith('plugin:')).map((s) => s.cmd),
                         ['first', 'second']);
});

test('a call longer than a piece goes in pieces, one at a time, and the calls after it wait',
     async () => {
  const { api, sent, pieces } = load((body) => ok(body.cmd));
  const piece = 4 * 1024 * 1024;
  const text = '\u00e9'.repeat(2400 * 1024);  // 14 MiB of call text once percent-encoded
  const long = api.core.invoke('long', { text });
  const after = api.core.invoke('after', {});
  assert.deepStrictEqual(await Promise.all([long, after]), ['long', 'after']);
  const ours = sent.filter((s) => !s.cmd.startsWith('plugin:'));
  assert.deepStrictEqual(ours.map((s) => s.cmd), ['long', 'after']);
  assert.strictEqual(ours[0].args.text, text);
  const length = ours[0].raw.length;
  assert.deepStrictEqual(pieces.map((p) => p.piece),
                         [0, 1, 2, 3].map((i) => '1 ' + i * piece + ' ' + length));
  assert.deepStrictEqual(pieces.map((p) => p.length), [piece, piece, piece, length - 3 * piece]);
  // The next long call is numbered anew; a call of one piece's length goes whole.
  await api.core.invoke('again', { text });
  await api.core.invoke('whole', { pad: 'x'.repeat(piece - 40) });
  assert.deepStrictEqual(new Set(pieces.slice(4).map((p) => p.piece.split(' ')[0])),
                         new Set(['2']));
});

test('a refused piece ends its call with the refusal; the calls after it go on', async () => {
  const refusal = { ok: false, error: 'too many long calls at once' };
  const { api, sent, pieces } = load((body) => ok(body.cmd), undefined,
                                     (p) => (p.piece.startsWith('1 4194304 ') ? refusal : undefined));
  const long = api.core.invoke('long', { pad: 'x'.repeat(12 * 1024 * 1024) });
  const after = api.core.invoke('after', {});
  await assert.rejects(long, (e) => e === 'too many long calls at once');
  assert.strictEqual(await after, 'after');
  assert.deepStrictEqual(pieces.map((p) => p.piece.split(' ').slice(0, 2).join(' ')),
                         ['1 0', '1 4194304']);
  assert.ok(!sent.some((s) => s.cmd === 'long'));
});
