// The set-up script on a machine that lacks packages: stand-ins for dpkg-query, apt-get,
// npm and id on PATH answer as such a machine would, and record what they were asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const ALL = ['cmake', 'g++', 'make', 'pkg-config', 'libgtest-dev', 'libgtk-3-dev', 'libwebkit2gtk-4.1-dev',
  'nlohmann-json3-dev', 'libssl-dev', 'libicu-dev', 'xvfb', 'xauth', 'openssl', 'xdotool', 'x11-utils',
  'chromium', 'fonts-noto-cjk', 'espeak-ng'];

function tool(dir, name, body) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, `#!/bin/bash\necho "${name} $*" >> "$CALLS"\n${body}\n`);
  fs.chmodSync(file, 0o755);
}

// A copy of the script in a folder of its own, so npm ci never touches this checkout.
function machine({ installed, aptFails = false, uid = 0, linkedModules = false }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-setup-'));
  const checkout = path.join(root, 'checkout');
  const bin = path.join(root, 'bin');
  fs.mkdirSync(path.join(checkout, 'scripts'), { recursive: true });
  fs.mkdirSync(bin);
  fs.copyFileSync(path.join(repo, 'scripts/setup.sh'), path.join(checkout, 'scripts/setup.sh'));
  fs.writeFileSync(path.join(checkout, 'package-lock.json'), '{}');
  const other = path.join(root, 'other-checkout-modules');
  if (linkedModules) {
    fs.mkdirSync(other);
    fs.writeFileSync(path.join(other, 'kept.txt'), 'kept');
    fs.symlinkSync(other, path.join(checkout, 'node_modules'));
  }
  const lines = installed.map((p) => `${p} install ok installed`).join('\\n');
  // dpkg-query names the installed ones and exits 1 when any asked-for package is unknown.
  tool(bin, 'dpkg-query', `printf '${lines}\\n'; ${installed.length < ALL.length ? 'exit 1' : 'exit 0'}`);
  tool(bin, 'apt-get', aptFails
    ? 'if [ "$1" = install ]; then echo "E: Unable to locate package chromium" >&2; exit 100; fi'
    : 'exit 0');
  tool(bin, 'sudo', '"$@"');
  tool(bin, 'id', `echo ${uid}`);
  tool(bin, 'npm', 'mkdir -p node_modules && echo {} > node_modules/.package-lock.json');
  const calls = path.join(root, 'calls.txt');
  fs.writeFileSync(calls, '');
  const run = spawnSync('bash', [path.join(checkout, 'scripts/setup.sh')], {
    encoding: 'utf8',
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, CALLS: calls },
  });
  const asked = fs.readFileSync(calls, 'utf8').trim().split('\n').filter(Boolean);
  return { run, asked, other, checkout };
}

test('installs exactly the missing packages, then the npm packages, and ends with success', () => {
  const cases = [
    { name: 'as root', uid: 0, prefix: '' },
    { name: 'through sudo', uid: 1000, prefix: 'sudo ' },
  ];
  for (const { name, uid, prefix } of cases) {
    const missing = ['libwebkit2gtk-4.1-dev', 'xvfb', 'chromium'];
    const { run, asked } = machine({ installed: ALL.filter((p) => !missing.includes(p)), uid });
    assert.equal(run.status, 0, `${name}: ${run.stderr}`);
    const installs = asked.filter((line) => line.startsWith('apt-get install'));
    assert.equal(installs.length, 1, name);
    const named = installs[0].split(' ').filter((w) => !w.startsWith('-')).slice(2);
    assert.deepEqual(named, missing, name);
    assert.ok(asked.includes('apt-get update -qq'), name);
    if (prefix) assert.ok(asked.some((l) => l.startsWith('sudo ') && l.includes('apt-get install')), name);
    assert.ok(asked.some((line) => line.startsWith('npm ci')), name);
    assert.match(run.stdout, /setup: installing libwebkit2gtk-4\.1-dev xvfb chromium/);
  }
});

test('a machine with every package asks apt-get for nothing', () => {
  const { run, asked } = machine({ installed: ALL });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(!asked.some((line) => line.startsWith('apt-get')));
});

test('a failing install says which step and why in one line', () => {
  const { run } = machine({ installed: ALL.filter((p) => p !== 'chromium'), aptFails: true });
  assert.notEqual(run.status, 0);
  assert.equal(run.stderr.trim(), 'setup: apt-get install failed: E: Unable to locate package chromium');
});

test('a node_modules linked to another checkout is left as it is', () => {
  const { run, asked, other } = machine({ installed: ALL, linkedModules: true });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(!asked.some((line) => line.startsWith('npm')));
  assert.equal(fs.readFileSync(path.join(other, 'kept.txt'), 'utf8'), 'kept');
  assert.match(run.stdout, /node_modules is a link .*left as it is/);
});
