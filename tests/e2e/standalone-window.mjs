// The standalone program in a real window on an X display (run it under
// scripts/with-xvfb --size 1600x900): the real page in WebKitGTK sends
// "ready", states from the processor reach the page, a knob dragged with the
// pointer moves the host parameter, the window resizes, and the program quits
// cleanly with its web view's process. Then, under a window manager
// (openbox), the window maximised and resized the way a window manager does
// keeps the whole face inside it.
//
//     node tests/e2e/standalone-window.mjs <program> [screenshot.png]
//
// The program must come from a test build (its editor carries the remote
// control that QV_TEST_HOOK_DIR switches on); pointer input goes through
// xdotool, window-manager requests through wmctrl.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { checker, hookClient, sleep } from './hook.mjs';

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
const shotMaximised = path.join(path.dirname(shot), path.basename(shot, '.png') + '-maximised.png');

const { check, done } = checker('window');

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// The program leads a process group of its own, so its web view's process
// can be ended with it.
let log = '';
function start() {
  const c = spawn(app, [], {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), QV_TEST_HOOK_DIR: hookDir },
  });
  c.stdout.on('data', (d) => (log += d));
  c.stderr.on('data', (d) => (log += d));
  c.exited = new Promise((r) => c.on('exit', (code, signal) => r({ code, signal })));
  return c;
}
let child = start();

const groupAlive = () => {
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch (e) {
    return false;
  }
};

async function quit(what) {
  child.kill('SIGINT');
  const status = await Promise.race([child.exited, sleep(10000).then(() => null)]);
  check(status !== null && status.code === 0, `${what} (${JSON.stringify(status)})`);
  const gone = await hook.until('the program\'s processes end', async () => !groupAlive(), 5000).catch(() => false);
  if (!gone) console.log(execFileSync('ps', ['-o', 'pid,pgid,stat,etime,args', '-g', String(child.pid)]).toString());
  check(gone, 'no process of the program is left');
}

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

  await quit('the program quits when asked');
}

// X geometry, as the X server has it: absolute position, size, class and
// map state of a window, and every window below one.
function xwin(id) {
  const t = execFileSync('xwininfo', ['-id', id]).toString();
  const num = (label) => Number(new RegExp(label + ':\\s*(-?\\d+)').exec(t)[1]);
  return {
    id,
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    w: num('Width'),
    h: num('Height'),
    drawn: /Class: InputOutput/.test(t),
    viewable: /Map State: IsViewable/.test(t),
  };
}
const windowsBelow = (id) =>
  execFileSync('xwininfo', ['-tree', '-id', id]).toString().split('\n')
    .map((l) => /^\s+(0x[0-9a-f]+)\s/.exec(l)).filter(Boolean).map((m) => m[1]);

function workArea() {
  const t = execFileSync('xprop', ['-root', '_NET_WORKAREA']).toString();
  const [x, y, w, h] = t.split('=')[1].split(',').map(Number);
  return { x, y, w, h };
}

// Windows that show something (input-only focus proxies draw nothing) and
// reach outside the top-level window's client area.
function outside(top) {
  const t = xwin(top);
  return windowsBelow(top).map(xwin).filter((c) => c.viewable && c.drawn)
    .filter((c) => c.x < t.x || c.y < t.y || c.x + c.w > t.x + t.w || c.y + c.h > t.y + t.h)
    .map((c) => `${c.id} ${c.w}x${c.h}+${c.x - t.x}+${c.y - t.y}`);
}

// The geometry once nothing moves for half a second.
async function settled(top, what) {
  let last = '';
  return hook.until(what, async () => {
    const now = JSON.stringify([xwin(top), windowsBelow(top).map(xwin)]);
    const same = now === last;
    last = now;
    await sleep(400);
    return same && xwin(top);
  }, 15000);
}

async function underAWindowManager() {
  const wm = spawn('openbox', [], { stdio: 'ignore' });
  try {
    await hook.until('the window manager runs', async () => {
      try {
        return /openbox/i.test(execFileSync('wmctrl', ['-m'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString());
      } catch (e) {
        return false;
      }
    });
    child = start();
    const info = await hook.until('the page sends "ready" again', async () => {
      const i = await hook.json('info');
      return i.ready && i;
    }, 40000);
    check(info.inWindow[1] > 50, `the notice shows above the face (the editor starts ${info.inWindow[1]} px down)`);
    const top = execFileSync('xdotool', ['search', '--pid', String(child.pid), '--onlyvisible', '--name', 'Tavrin'])
      .toString().trim().split('\n')[0];
    const area = workArea();

    // Maximised, then resized as a window manager does it (after taking the
    // maximised state back, as openbox does before a move or resize).
    const steps = [
      { what: 'maximised', ask: [['-b', 'add,maximized_vert,maximized_horz']], w: area.w, h: area.h },
      { what: 'resized to 1400 x 900', ask: [['-b', 'remove,maximized_vert,maximized_horz'], ['-e', '0,0,0,1400,900']], w: 1400 },
      { what: 'resized to 1200 x 800', ask: [['-e', '0,0,0,1200,800']], w: 1200 },
    ];
    for (const step of steps) {
      for (const request of step.ask) wmctrl(top, request);
      await hook.until(`the window ${step.what}`, async () => {
        const g = xwin(top);
        return g.w === step.w && (step.h === undefined || g.h === step.h);
      });
      // The web view's own window follows its embedding window a moment
      // later, in another process; a busy machine makes that moment long.
      await hook.until(`the windows inside fit the window ${step.what}`, async () => outside(top).length === 0, 10000)
        .catch(() => false);
      const g = await settled(top, `the window ${step.what} settles`);
      const out = outside(top);
      check(out.length === 0, `${step.what} (${g.w} x ${g.h}): every window inside lies within the client area` +
        (out.length ? ` (outside: ${out.join(', ')})` : ''));
      check(g.w <= area.w && g.h <= area.h, `${step.what}: the window stays within the work area (${g.w} x ${g.h})`);
      if (step.what === 'maximised') {
        await sleep(300);
        await hook.ask(`shot ${shotMaximised}`);
        check(fs.statSync(shotMaximised).size > 20000, `screenshot ${path.relative(process.cwd(), shotMaximised)}`);
      }
    }
    await quit('the program quits under a window manager');
  } finally {
    wm.kill();
  }
}

function wmctrl(id, args) {
  execFileSync('wmctrl', ['-i', '-r', id, ...args]);
}

try {
  await main();
  await underAWindowManager();
} catch (e) {
  check(false, e.message);
  console.log(log.split('\n').filter((l) => !l.startsWith('ALSA')).slice(-20).join('\n'));
} finally {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch (e) { /* already gone */ }
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(done());
