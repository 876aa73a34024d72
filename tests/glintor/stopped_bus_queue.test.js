'use strict';
// glintor against a stopped bus: a session bus socket that listens and never answers
// (silent_bus.py), whose listen queue the test can fill with connections of its own.
// Connecting to a full queue must not block the JavaScript thread, and the plug-in
// must not leave a connection in the queue with each call.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'glintor-silent-'));
const socketPath = path.join(folder, 'bus');
process.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${socketPath}`;
delete process.env.XDG_RUNTIME_DIR;
delete process.env.AT_SPI_BUS_ADDRESS;
const { CursorAXMonitor } = require(process.env.GLINTOR_ADDON);

const permissionText =
  'Accessibility permission required. Enable in System Preferences > Security & Privacy > Privacy > Accessibility';
// The bus check gives up after 400 ms; the rest is room for a loaded machine. A
// blocking connect to a full queue never returns at all.
const ANSWER_WITHIN_MS = 1000;
const CALLS = 20;

let bus;
let lines;

function command(word) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`silent bus: no answer to ${word}`)), 60000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    bus.stdin.write(`${word}\n`);
  });
}

test.before(async () => {
  bus = spawn('/usr/bin/python3', [path.join(__dirname, 'silent_bus.py'), socketPath, '16'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  lines = readline.createInterface({ input: bus.stdout });
  await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    bus.once('exit', () => reject(new Error('silent bus ended')));
  });
});

test.after(() => {
  bus?.stdin.end();
  bus?.kill();
  fs.rmSync(folder, { recursive: true, force: true });
});

// Runs checkPermissions() and start() in turn; the slowest call's time.
function slowestOfCalls(count) {
  const monitor = new CursorAXMonitor();
  let slowest = 0;
  for (let i = 0; i < count; i++) {
    const began = performance.now();
    if (i % 2 === 0) {
      assert.equal(monitor.checkPermissions(), false);
    } else {
      assert.throws(() => monitor.start(() => {}), { name: 'Error', message: permissionText });
    }
    slowest = Math.max(slowest, performance.now() - began);
  }
  assert.equal(monitor.isRunning(), false);
  return slowest;
}

test('calls on a stopped bus each answer untrusted and leave at most one connection in its queue', (t) => {
  const slowest = slowestOfCalls(6);
  t.diagnostic(`slowest call ${slowest.toFixed(1)} ms`);
  assert.ok(slowest < ANSWER_WITHIN_MS, `a call took ${slowest.toFixed(0)} ms`);
  return command('accept').then((taken) => assert.ok(Number(taken) <= 1, `${taken} connections waiting`));
});

test('a stopped bus with a full listen queue: many calls answer at once and add nothing to the queue', async (t) => {
  const own = Number(await command('fill'));
  assert.ok(own > 0);
  const slowest = slowestOfCalls(CALLS);
  t.diagnostic(`${CALLS} calls, slowest ${slowest.toFixed(1)} ms`);
  assert.ok(slowest < ANSWER_WITHIN_MS, `a call took ${slowest.toFixed(0)} ms`);
  assert.equal(Number(await command('accept')), own, 'only the test\'s own connections were waiting');
});
