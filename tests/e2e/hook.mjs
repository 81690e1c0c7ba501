// The client side of the editor's test remote control: one command at a time
// through files in a folder that the program under test watches.
import fs from 'node:fs';
import path from 'node:path';

export function hookClient(dir) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function ask(line, timeoutMs = 10000) {
    const out = path.join(dir, 'out');
    fs.rmSync(out, { force: true });
    fs.writeFileSync(path.join(dir, 'cmd.tmp'), line);
    fs.renameSync(path.join(dir, 'cmd.tmp'), path.join(dir, 'cmd'));
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      if (fs.existsSync(out)) {
        const text = fs.readFileSync(out, 'utf8');
        fs.rmSync(out, { force: true });
        if (text.startsWith('error:')) throw new Error(`${line}: ${text}`);
        return text;
      }
      await sleep(25);
    }
    fs.rmSync(path.join(dir, 'cmd'), { force: true });
    throw new Error(`no answer to "${line}" within ${timeoutMs} ms`);
  }

  return {
    ask,
    async json(line, timeoutMs) {
      return JSON.parse(await ask(line, timeoutMs));
    },
    // Polls until probe() returns a truthy value; returns it.
    async until(what, probe, timeoutMs = 15000) {
      const end = Date.now() + timeoutMs;
      let last;
      while (Date.now() < end) {
        try {
          last = await probe();
          if (last) return last;
        } catch (e) {
          last = e.message;
        }
        await sleep(100);
      }
      throw new Error(`${what}: not within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    },
  };
}
