// A PulseAudio server of the test's own with one null sink, under a private
// runtime folder, so that a browser has an audio device to start on without
// touching the machine's sound. close() ends it and removes the folder.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function startNullSink() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-pulse-'));
  const socket = join(dir, 'native');
  // Its own HOME too: the server writes its cookie and state there.
  const env = { ...process.env, XDG_RUNTIME_DIR: dir, HOME: dir };
  const proc = spawn('pulseaudio', [
    '-n', '--daemonize=no', '--use-pid-file=no', '--exit-idle-time=-1', '--disallow-exit', '--log-target=stderr',
    '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    '-L', 'module-null-sink sink_name=preview',
  ], { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let log = '';
  proc.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((ok) => proc.once('exit', ok));
  const server = `unix:${socket}`;
  const ready = () => existsSync(socket)
    && spawnSync('pactl', ['info'], { env: { ...env, PULSE_SERVER: server }, timeout: 5000 }).status === 0;
  for (let i = 0; i < 100 && !ready(); i++) {
    if (proc.exitCode !== null) break;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  if (!ready()) {
    try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ }
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`pulseaudio did not start:\n${log}`);
  }
  return {
    server,
    // What a browser needs in its environment to play into the sink.
    env: { PULSE_SERVER: server, XDG_RUNTIME_DIR: dir },
    async close() {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ }
      await Promise.race([exited, new Promise((ok) => setTimeout(ok, 3000))]);
      try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
