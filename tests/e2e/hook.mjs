// The client side of the editor's test remote control: one command at a time
// through files in a folder that the program under test watches; and what
// the window scripts share besides: a pause and their list of checks.
import fs from 'node:fs';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The checks of one script: each prints a line; done() prints the verdict
// and gives the exit status.
export function checker(what) {
  let failures = 0;
  return {
    check(ok, line) {
      console.log(`${ok ? '  ok    ' : '  FAIL  '}${line}`);
      if (!ok) failures++;
    },
    done() {
      console.log(failures === 0 ? `all ${what} checks passed` : `${failures} ${what} checks FAILED`);
      return failures === 0 ? 0 : 1;
    },
  };
}

export function hookClient(dir) {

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
