// How the standalone program ends when the system ends it (run it under
// scripts/with-xvfb): SIGTERM, as at logout or shutdown, is a quit that
// saves the state, and after SIGTERM or SIGKILL no process of the program
// (its web view's child and WebKit's processes included) is left within 5 s.
// The web view's child also ends at once when its parent went before it
// started.
//
//     node tests/e2e/standalone-ends.mjs <program>
//
// The program must come from a test build (its editor carries the remote
// control that QV_TEST_HOOK_DIR switches on). Its processes are found by
// that variable in their environment, wherever they were re-parented.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { checker, hookClient, sleep } from './hook.mjs';

const app = process.argv[2];
if (!app || !fs.existsSync(app)) {
  console.error('usage: standalone-ends.mjs <program>');
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('standalone-ends: no DISPLAY (run it under scripts/with-xvfb)');
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-ends-'));
const home = path.join(work, 'home');
const settings = path.join(home, '.config', 'Tavrin Saturator Vesk.settings');
fs.mkdirSync(path.join(home, '.config'), { recursive: true });
const endWithin = 5000;

const { check, done } = checker('end');

const markers = [];

// Ids of the processes whose environment holds the marker.
function processesWith(marker) {
  const ids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`).includes(marker)) ids.push(Number(name));
    } catch (e) { /* gone, or not ours to read */ }
  }
  return ids;
}

function listing(ids) {
  if (ids.length === 0) return '    (none)';
  try {
    return execFileSync('ps', ['-o', 'pid,ppid,rss,args', '-p', ids.join(',')]).toString()
      .trimEnd().split('\n').map((l) => `    ${l.slice(0, 150)}`).join('\n');
  } catch (e) {
    return '    (none)';
  }
}

// Waits until no process with the marker is left; the milliseconds it took,
// or null when some are still there after endWithin.
async function allEnd(marker, from) {
  while (Date.now() - from < endWithin) {
    if (processesWith(marker).length === 0) return Date.now() - from;
    await sleep(50);
  }
  return null;
}

// Starts the program with a remote control of its own, in a session of its
// own as a desktop starts it, and waits for its page.
async function start(name) {
  const hookDir = path.join(work, name);
  fs.mkdirSync(hookDir);
  const marker = `QV_TEST_HOOK_DIR=${hookDir}`;
  markers.push(marker);
  const child = spawn(app, [], {
    detached: true,
    stdio: 'ignore',
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), QV_TEST_HOOK_DIR: hookDir },
  });
  const exit = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  const hook = hookClient(hookDir);
  await hook.until(`${name}: the page sends "ready"`, async () => (await hook.json('info')).ready, 40000);
  return { child, exit, hook, marker };
}

// Kills the program alone with the signal and checks that all its
// processes end; returns the program's exit.
async function endWith(run, signal) {
  const before = processesWith(run.marker);
  console.log(`  processes before ${signal}:\n${listing(before)}`);
  check(before.length >= 3, `the program, its web view's child and WebKit's processes run (${before.length} processes)`);

  const from = Date.now();
  process.kill(run.child.pid, signal);
  const took = await allEnd(run.marker, from);
  check(took !== null, `after ${signal} no process of the program is left within ${endWithin / 1000} s` +
    (took !== null ? ` (all gone after ${took} ms)` : ''));
  await sleep(Math.max(0, from + 3000 - Date.now()));
  console.log(`  processes ${((Date.now() - from) / 1000).toFixed(0)} s after ${signal}:\n${listing(processesWith(run.marker))}`);
  return Promise.race([run.exit, sleep(1000).then(() => null)]);
}

async function main() {
  // SIGTERM: a quit that keeps the state, as the close button's.
  const first = await start('term');
  await first.hook.ask('set drive 30');
  await first.hook.until('the drive reaches the processor', async () => Number(await first.hook.ask('get drive')) === 30);
  const quit = await endWith(first, 'SIGTERM');
  check(quit !== null && quit.code === 0, `SIGTERM quits the program with status 0 (${JSON.stringify(quit)})`);
  const saved = fs.existsSync(settings) ? fs.readFileSync(settings, 'utf8') : '';
  check(saved.includes('name="filterState"'), 'the settings file holds the plug-in state');

  // SIGKILL: nothing of the program can run, its processes still end.
  const second = await start('kill');
  const drive = Number(await second.hook.ask('get drive'));
  check(drive === 30, `the next start has the drive set before SIGTERM (${drive} dB)`);
  const killed = await endWith(second, 'SIGKILL');
  check(killed !== null && killed.signal === 'SIGKILL', `SIGKILL ends the program (${JSON.stringify(killed)})`);

  // A web view child whose parent ended before it could ask to end with it:
  // its command pipe has no writer left (the writer below ends first).
  const orphanMarker = `QV_TEST_HOOK_DIR=${path.join(work, 'orphan')}`;
  markers.push(orphanMarker);
  const orphan = spawn('bash', ['-c', 'exec 3< <(:); wait $!; exec "$0" --juce-gtkwebkitfork-child 3 1', app], {
    stdio: 'ignore',
    env: { ...process.env, HOME: home, QV_TEST_HOOK_DIR: path.join(work, 'orphan') },
  });
  const orphanExit = await Promise.race([new Promise((r) => orphan.on('exit', (code, signal) => r({ code, signal }))),
    sleep(endWithin).then(() => null)]);
  check(orphanExit !== null && orphanExit.code === 0,
    `a web view child started after its parent ended exits at once (${JSON.stringify(orphanExit)})`);
}

try {
  await main();
} catch (e) {
  check(false, e.message);
} finally {
  for (const marker of markers)
    for (const id of processesWith(marker)) {
      try {
        process.kill(id, 'SIGKILL');
      } catch (e) { /* already gone */ }
    }
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(done());
