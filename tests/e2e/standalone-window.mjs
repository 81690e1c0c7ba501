// The standalone program in a real window on an X display (run it under
// scripts/with-xvfb): the real page in WebKitGTK sends "ready", states from
// the processor reach the page, a knob dragged with the pointer moves the
// host parameter, the window resizes, and the program quits cleanly with
// its web view's process.
//
//     node tests/e2e/standalone-window.mjs <program> [screenshot.png]
//
// The program must come from a test build (its editor carries the remote
// control that QV_TEST_HOOK_DIR switches on); pointer input goes through
// xdotool.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { hookClient } from './hook.mjs';

const app = process.argv[2];
const shot = path.resolve(process.argv[3] || 'artifacts/window-standalone.png');
if (!app || !fs.existsSync(app)) {
  console.error('usage: standalone-window.mjs <program> [screenshot.png]');
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('standalone-window: no DISPLAY (run it under scripts/with-xvfb)');
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-window-'));
const hookDir = path.join(work, 'hook');
const home = path.join(work, 'home');
fs.mkdirSync(hookDir);
fs.mkdirSync(path.join(home, '.config'), { recursive: true });

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? '  ok    ' : '  FAIL  '}${what}`);
  if (!ok) failures++;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// The program leads a process group of its own, so its web view's process
// can be ended with it.
const child = spawn(app, [], {
  detached: true,
  stdio: ['ignore', 'pipe', 'pipe'],
  env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), QV_TEST_HOOK_DIR: hookDir },
});
let log = '';
child.stdout.on('data', (d) => (log += d));
child.stderr.on('data', (d) => (log += d));
let exited = null;
const exit = new Promise((r) => child.on('exit', (code, signal) => r((exited = { code, signal }))));

const groupAlive = () => {
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch (e) {
    return false;
  }
};

const hook = hookClient(hookDir);
const knobText = (label) =>
  hook.json(`eval document.querySelector('.veskKnob[aria-label="${label}"]').getAttribute('aria-valuetext')`);

async function drag(label, dy) {
  const info = await hook.json('info');
  const c = await hook.json(`eval (() => { const r = document.querySelector('.veskKnob[aria-label="${label}"]').getBoundingClientRect(); ` +
    'return [r.x + r.width / 2, r.y + r.height / 2, window.devicePixelRatio]; })()');
  const x = Math.round(info.screen[0] + c[0] * info.webScale);
  const y = Math.round(info.screen[1] + c[1] * info.webScale);
  xdotool('mousemove', x, y);
  await sleep(100);
  xdotool('mousedown', 1);
  for (let i = 1; i <= 10; i++) {
    xdotool('mousemove', x, y + Math.round((dy * i) / 10));
    await sleep(30);
  }
  const grabbed = (await hook.json('info')).grabbed;
  xdotool('mouseup', 1);
  return grabbed;
}

async function main() {
  const info = await hook.until('the page sends "ready"', async () => {
    const i = await hook.json('info');
    return i.ready && i;
  }, 40000);
  check(info.ready, 'the page sent "ready"');
  check(info.width === 900 && info.height === 560, `the editor opens at 900 x 560 (${info.width} x ${info.height})`);

  const first = await hook.until('the first state reaches the page', () => knobText('Drive'));
  check(await hook.json('eval window.QVHost.standalone === true'), 'the page knows it runs in the standalone program');
  const folder = path.join(home, '.config', 'Quovella', 'WebView', 'TavrinSaturatorVesk-dpi1');
  check(fs.existsSync(folder), `the web view's data folder exists (${path.relative(home, folder)})`);
  check(info.webScale === 1 && info.clip === 1, `the web view fills the editor (webScale ${info.webScale}, clip ${info.clip})`);
  check(first === '10.0 dB', `the page shows the processor's drive ("${first}")`);

  await hook.ask('set drive 30');
  const echoed = await hook.until('a state with the new drive', async () => {
    const t = await knobText('Drive');
    return t === '30.0 dB' && t;
  });
  check(echoed === '30.0 dB', 'a drive set on the processor side shows in the page');

  await hook.ask('set out -6');
  const out = await hook.until('a state with the new output', async () => {
    const t = (await knobText('Output')).replace('\u2212', '-');
    return t.startsWith('-6.0') && t;
  });
  check(out.startsWith('-6.0'), `an output level set on the processor side shows in the page ("${out}")`);

  const grabbedDuringDrag = await drag('Drive', -20);
  const moved = await hook.until('the dragged drive reaches the processor', async () => {
    const v = Number(await hook.ask('get drive'));
    return v > 30.5 && v;
  });
  check(moved > 30.5, `dragging the Drive knob up raises the host parameter (30 -> ${moved.toFixed(2)} dB)`);
  check(grabbedDuringDrag === 1, 'the drag holds one change gesture');
  const released = await hook.until('the gesture ends', async () => (await hook.json('info')).grabbed === 0);
  check(released, 'releasing the pointer ends the gesture');
  const shown = await hook.until('the page shows the dragged value', async () => {
    const t = await knobText('Drive');
    return t === `${moved.toFixed(1)} dB` && t;
  });
  check(!!shown, `the knob shows the dragged value ("${shown}")`);

  await sleep(300);
  await hook.ask(`shot ${shot}`);
  const size = fs.statSync(shot).size;
  check(size > 20000, `screenshot ${path.relative(process.cwd(), shot)} (${size} bytes)`);

  // The page's own size menu asks through "zoom"; the window's frame is not
  // taken for a wider web view.
  await hook.ask("eval (window.__JUCE__.backend.emitEvent('qv', { t: 'zoom', v: 0.5 }), true)");
  const small = await hook.until('the editor at 450 x 280', async () => {
    const i = await hook.json('info');
    return i.width === 450 && i.height === 280 && i.ticks > 20 && i;
  });
  check(small.webScale === 1 && small.clip === 1, `at half size the web view still fills the editor (webScale ${small.webScale}, clip ${small.clip})`);

  await hook.ask('size 1350 840');
  const big = await hook.until('the editor at 1350 x 840', async () => {
    const i = await hook.json('info');
    const w = await hook.json('eval window.innerWidth');
    return i.width === 1350 && w === 1350 && i;
  });
  check(Math.abs(big.winScale - 1.5) < 1e-9, `resizing stores the window scale (${big.winScale})`);

  child.kill('SIGINT');
  const status = await Promise.race([exit, sleep(10000).then(() => null)]);
  check(status !== null && status.code === 0, `the program quits when asked (${JSON.stringify(status)})`);
  const gone = await hook.until('the program\'s processes end', async () => !groupAlive(), 5000).catch(() => false);
  if (!gone) console.log(execFileSync('ps', ['-o', 'pid,pgid,stat,etime,args', '-g', String(child.pid)]).toString());
  check(gone, 'no process of the program is left');
}

try {
  await main();
} catch (e) {
  check(false, e.message);
  console.log(log.split('\n').filter((l) => !l.startsWith('ALSA')).slice(-20).join('\n'));
} finally {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch (e) { /* already gone */ }
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(failures === 0 ? 'all window checks passed' : `${failures} window checks FAILED`);
process.exit(failures === 0 ? 0 : 1);
