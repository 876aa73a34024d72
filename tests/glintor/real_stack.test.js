'use strict';
// glintor over the real accessibility stack: a GTK 3 window under Xvfb, read
// through AT-SPI2, the pointer moved with XTest.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStack, reportCollector } = require('./a11y_stack.js');
const { waitFor } = require('../support/wait_for.js');

let stack;
let CursorAXMonitor;

test.before(async () => {
  stack = await startStack();
  ({ CursorAXMonitor } = require(process.env.GLINTOR_ADDON));
});

test.after(() => {
  stack?.stop();
});

// The kind a freshly started monitor reports first with the pointer at a point.
async function kindAt(x, y) {
  stack.moveTo(x, y);
  const monitor = new CursorAXMonitor();
  const collector = reportCollector();
  monitor.start(collector.callback);
  try {
    return await collector.next();
  } finally {
    monitor.stop();
  }
}

test('the process is trusted once the accessibility bus answers and is enabled', () => {
  assert.equal(new CursorAXMonitor().checkPermissions(), true);
});

test('each widget of the window gives its kind', async () => {
  // The window's application registers with the registry shortly after it shows.
  await waitFor('the text entry to be found', async () => (await kindAt(...stack.centre('entry'))) === 'ibeam');
  const expected = {
    entry: 'ibeam',
    button: 'pointer',
    checkbox: 'pointer',
    resizeHandle: 'resize',
    closeLabel: 'Close',
    resizeLabel: 'Resize',
    // A spin button takes the text cursor; a slider's value text ("17") is not its description.
    spinButton: 'ibeam',
    slider: 'arrow',
    // Nor is a formatted value text.
    percentSlider: 'arrow',
    decibelSlider: 'arrow',
    timeSlider: 'arrow',
    describedSlider: 'Volume',
    // An entry inside a notebook page, below the notebook's page tab list.
    notebookEntry: 'ibeam',
    empty: 'arrow',
  };
  const seen = {};
  for (const name of Object.keys(expected)) seen[name] = await kindAt(...stack.centre(name));
  assert.deepEqual(seen, expected);
});

function centreOf(rect) {
  return [rect.x + rect.width / 2, rect.y + rect.height / 2];
}

const ROUNDS = 10;

// An application that does not answer within the monitor's time for a call gives the
// plain arrow: on a machine busy enough, a widget now and then. Such an answer is asked
// again, a few times, before it counts; any other kind counts at once.
const ARROW_RETRIES = 5;

async function settledKindAt(x, y, expected) {
  let kind = await kindAt(x, y);
  for (let retry = 0; retry < ARROW_RETRIES && kind === 'arrow' && expected !== 'arrow'; retry++) kind = await kindAt(x, y);
  return kind;
}

// Each named rectangle gives its kind, in every one of ROUNDS rounds.
async function expectKindsInEveryRound(rects, expected) {
  for (let round = 0; round < ROUNDS; round++) {
    const seen = {};
    for (const name of Object.keys(expected)) seen[name] = await settledKindAt(...centreOf(rects[name]), expected[name]);
    assert.deepEqual(seen, expected, `round ${round + 1}`);
  }
}

test('an open menu: its items give the kinds of their descriptions, not those of what lies below', async () => {
  const application = await stack.startMenuApplication(760, 80);
  try {
    const { rects } = application;
    await waitFor('the menu to be found', async () => (await kindAt(...centreOf(rects.open))) === 'Opens a file');
    await expectKindsInEveryRound(rects, { open: 'Opens a file', save: 'Saves the file', quit: 'arrow' });
  } finally {
    application.stop();
  }
});

test('a GTK 4 window, whose objects give their places in window coordinates', async () => {
  const application = await stack.startGtk4Application(760, 450);
  try {
    const { rects } = application;
    await waitFor('the GTK 4 entry to be found', async () => (await kindAt(...centreOf(rects.entry))) === 'ibeam');
    await expectKindsInEveryRound(rects, { entry: 'ibeam', button: 'pointer', checkbox: 'pointer', closeLabel: 'Close' });
  } finally {
    application.stop();
  }
});

test('an X window that names no process hides the widgets below it', async () => {
  const { entry, button } = stack.rects;
  // xlogo sets no _NET_WM_PID; it covers the entry and the button.
  const logo = await stack.startAnonymousWindow(entry.x - 10, entry.y - 10, entry.width + 20,
    button.y + button.height + 10 - (entry.y - 10));
  try {
    await expectKindsInEveryRound(stack.rects, { entry: 'arrow', button: 'arrow' });
  } finally {
    logo.stop();
  }
  await waitFor('the entry to show again', async () => (await kindAt(...stack.centre('entry'))) === 'ibeam');
});

test('outside the window and over the bare desktop the kind is arrow', async () => {
  const window = stack.rects.window;
  assert.equal(await kindAt(window.x + window.width + 50, window.y + 10), 'arrow');
  assert.equal(await kindAt(5, 5), 'arrow');
});

test('a running monitor reports each change once, moving over the widgets', async () => {
  stack.moveTo(...stack.centre('empty'));
  const monitor = new CursorAXMonitor();
  const collector = reportCollector();
  monitor.setPollInterval(10);
  monitor.start(collector.callback);
  try {
    assert.equal(await collector.next(1), 'arrow');
    const path = [['entry', 'ibeam'], ['button', 'pointer'], ['resizeHandle', 'resize'], ['closeLabel', 'Close'],
      ['resizeLabel', 'Resize'], ['empty', 'arrow']];
    let count = 1;
    for (const [name, kind] of path) {
      stack.moveTo(...stack.centre(name));
      assert.equal(await collector.next(++count), kind, `over ${name}`);
    }
    // The check box has the button's kind: from the button to the check box nothing is
    // reported, and the next report is the entry's.
    stack.moveTo(...stack.centre('button'));
    assert.equal(await collector.next(++count), 'pointer');
    stack.moveTo(...stack.centre('checkbox'));
    stack.moveTo(...stack.centre('entry'));
    assert.equal(await collector.next(++count), 'ibeam');
  } finally {
    monitor.stop();
    monitor.setPollInterval(100);
  }
});

test('the tracking rectangle: nothing reported outside it', async () => {
  const { entry, checkbox } = stack.rects;
  stack.moveTo(...stack.centre('entry'));
  const monitor = new CursorAXMonitor();
  const collector = reportCollector();
  monitor.setPollInterval(10);
  // Entry, button and check box are inside; the labels below them are outside.
  monitor.start(collector.callback, { x: entry.x, y: entry.y, width: entry.width,
    height: checkbox.y + checkbox.height - entry.y });
  try {
    assert.equal(await collector.next(1), 'ibeam');
    stack.moveTo(...stack.centre('resizeHandle'));
    stack.moveTo(...stack.centre('closeLabel'));
    stack.moveTo(...stack.centre('button'));
    assert.equal(await collector.next(2), 'pointer');
    assert.deepEqual(collector.reports, ['ibeam', 'pointer']);
  } finally {
    monitor.stop();
    // The rectangle is process-wide: give every later test the whole screen back.
    monitor.start(() => {}, { x: -1e9, y: -1e9, width: 2e9, height: 2e9 });
    monitor.stop();
    monitor.setPollInterval(100);
  }
});

test('with accessibility switched off the process is not trusted and start throws', () => {
  const monitor = new CursorAXMonitor();
  stack.setAccessibilityEnabled(false);
  try {
    assert.equal(monitor.checkPermissions(), false);
    assert.throws(() => monitor.start(() => {}), {
      name: 'Error',
      message: 'Accessibility permission required. Enable in System Preferences > Security & Privacy > Privacy > Accessibility',
    });
    assert.equal(monitor.isRunning(), false);
  } finally {
    stack.setAccessibilityEnabled(true);
  }
  assert.equal(monitor.checkPermissions(), true);
});

test('a plain node -e script reports ibeam after the pointer reaches the entry', (t) => {
  const { execFileSync } = require('node:child_process');
  const [x, y] = stack.centre('entry');
  const [ex, ey] = stack.centre('empty');
  stack.moveTo(ex, ey);
  const script = `
    const { execFileSync } = require('node:child_process');
    const { CursorAXMonitor } = require(process.env.GLINTOR_ADDON);
    const monitor = new CursorAXMonitor();
    let movedAt = 0;
    monitor.start((kind) => {
      if (kind === 'arrow' && !movedAt) {
        execFileSync('xdotool', ['mousemove', '${Math.round(x)}', '${Math.round(y)}'], { env: { ...process.env, LD_PRELOAD: '' } });
        movedAt = performance.now();
      } else if (kind === 'ibeam') {
        console.log(JSON.stringify({ kind, ms: performance.now() - movedAt }));
        monitor.stop();
      }
    });`;
  const output = execFileSync(process.execPath, ['-e', script], { env: process.env, timeout: 60000 });
  const result = JSON.parse(output.toString().trim());
  assert.equal(result.kind, 'ibeam');
  // The time is a figure to read (the goal is under 300 ms), not a test bound.
  t.diagnostic(`ibeam reported ${result.ms.toFixed(1)} ms after the move`);
});
