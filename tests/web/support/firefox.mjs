// Debian's firefox-esr, headless, driven over WebDriver BiDi with
// puppeteer-core (which never downloads a browser of its own).
import puppeteer from 'puppeteer-core';
import { existsSync } from 'node:fs';
import { join, delimiter } from 'node:path';

export function findFirefox() {
  if (process.env.FIREFOX && existsSync(process.env.FIREFOX)) return process.env.FIREFOX;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const p = join(dir, 'firefox-esr');
    if (existsSync(p)) return p;
  }
  return existsSync('/usr/bin/firefox-esr') ? '/usr/bin/firefox-esr' : null;
}

// env: further environment (the sound server); prefs: further preferences.
export function launchFirefox({ env = {}, prefs = {} } = {}) {
  return puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', executablePath: findFirefox(), headless: true,
    env: { ...process.env, ...env }, extraPrefsFirefox: prefs,
  });
}
