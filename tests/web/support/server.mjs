// Serves the page from the source folders the way the plug-in's resource
// provider does: by the last segment of the path, "index.html" for none.
// The fonts come straight from the pinned npm packages.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const folders = [join(root, 'saturator', 'web'), join(root, 'Shared', 'web')];
const italiana = join(root, 'node_modules/@fontsource/italiana/files/italiana-latin-400-normal.woff2');
const montserrat = join(root, 'node_modules/@fontsource-variable/montserrat/files/montserrat-latin-wght-normal.woff2');
export const fonts = {
  'Italiana-n400.woff2': italiana,
  'Montserrat-n400.woff2': montserrat,
  'Montserrat-n500.woff2': montserrat,
  'Montserrat-n600.woff2': montserrat,
};
const types = {
  html: 'text/html', js: 'text/javascript', css: 'text/css', woff2: 'font/woff2', png: 'image/png',
};

export function fileFor(name) {
  if (fonts[name]) return fonts[name];
  for (const dir of folders) {
    const p = join(dir, name);
    if (existsSync(p)) return p;
  }
  return null;
}

// Starts the server on a free local port; resolves to { url, close }.
export async function serve() {
  const server = createServer(async (req, res) => {
    const path = req.url.split('?')[0];
    let name = decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
    if (!name) name = 'index.html';
    const file = /^[\w.-]+$/.test(name) ? fileFor(name) : null;
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const body = await readFile(file);
    const ext = name.slice(name.lastIndexOf('.') + 1);
    res.writeHead(200, { 'content-type': types[ext] || 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((ok) => { server.closeAllConnections?.(); server.close(() => ok()); }),
  };
}
