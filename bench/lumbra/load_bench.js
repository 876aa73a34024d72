'use strict';
// What loading a plug-in costs the host: the .node file's size (most of it debug
// information, which is not loaded) and that of its code and data, the shared libraries
// it brings into the process (`ldd | wc -l`, as the loader resolves them) and the time
// require() holds the JavaScript thread, measured in a fresh node process each run
// (the libraries' own start-up included), median and range of `runs`.
//
//   node bench/lumbra/load_bench.js [build dir] [runs] [--load] [plug-in.node ...]
// Without plug-in paths it measures the build's lumbra.node and glintor.node; with
// them, those files (an older build's, to compare). --load keeps every core busy
// meanwhile, as on a machine loaded by other work.

const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const options = process.argv.slice(2);
const withLoad = options.includes('--load');
const positional = options.filter((option) => option !== '--load');
const buildDir = path.resolve(positional[0] || 'build/default');
const runs = Number(positional[1] || 20);
const plugins = positional.length > 2 ? positional.slice(2).map((file) => path.resolve(file))
  : [path.join(buildDir, 'src/device/lumbra.node'), path.join(buildDir, 'src/glintor/glintor.node')];

// Prints the milliseconds require() took; the process then ends at once, as a
// registered watch would otherwise be torn down with the environment.
const timedRequire = `
  const { performance } = require('node:perf_hooks');
  const start = performance.now();
  require(process.argv[1]);
  process.stdout.write(String(performance.now() - start));
  process.exit(0);`;

function requireMilliseconds(file) {
  const child = spawnSync(process.execPath, ['-e', timedRequire, file], { encoding: 'utf8' });
  if (child.status !== 0) throw new Error(`loading ${file} failed: ${child.stderr}`);
  return Number(child.stdout);
}

// Bytes of code and data the loader maps (text + data + bss, as `size` counts them).
function loadedBytes(file) {
  const [, counts] = execFileSync('size', [file], { encoding: 'utf8' }).trim().split('\n');
  return Number(counts.trim().split(/\s+/)[3]);
}

function linkedLibraries(file) {
  return execFileSync('ldd', [file], { encoding: 'utf8' }).trim().split('\n').length;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${median.toFixed(1)} ms (${sorted[0].toFixed(1)} to ${sorted[sorted.length - 1].toFixed(1)})`;
}

const busy = withLoad
  ? os.cpus().map(() => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }))
  : [];
try {
  for (const file of plugins) {
    const megabytes = fs.statSync(file).size / 1e6;
    const libraries = linkedLibraries(file);
    requireMilliseconds(file);  // warm-up: the files into the page cache
    const times = Array.from({ length: runs }, () => requireMilliseconds(file));
    const loaded = loadedBytes(file) / 1e6;
    console.log(`${file}: ${megabytes.toFixed(1)} MB (code and data ${loaded.toFixed(2)} MB), ` +
      `${libraries} shared libraries, ` +
      `require() ${summary(times)} over ${runs} processes, load average ${os.loadavg()[0].toFixed(1)}`);
  }
} finally {
  for (const child of busy) child.kill();
}
