// Serves the console's web files (src/) on 127.0.0.1 the way the host serves
// its embedded files: by path, with the type the file name says. Extra routes
// answer fixed pages of a test.
import http from "node:http";
import { readFile } from "node:fs/promises";

const SOURCE_ROOT = new URL("../../src/", import.meta.url);
// The build ships the Lucide icons under assets/icons/ beside the console's own.
const ICON_ROOT = new URL("../../node_modules/lucide-static/icons/", import.meta.url);
const ICON_PATH = /^\/assets\/icons\/([a-z0-9-]+\.svg)$/;

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function typeOf(path) {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? null : TYPES[path.slice(dot)] ?? null;
}

// Answers one request from the routes ({ "/path": { type, body } }) or the
// files; unknown paths get 404.
export async function serveStatic(request, response, routes = {}) {
  const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
  const fixed = routes[path];
  if (fixed) {
    response.writeHead(200, { "content-type": fixed.type ?? TYPES[".html"] });
    response.end(fixed.body);
    return;
  }
  const file = new URL(`.${path}`, SOURCE_ROOT);
  const type = typeOf(path);
  if (!type || !file.href.startsWith(SOURCE_ROOT.href)) {
    response.writeHead(404).end();
    return;
  }
  const icon = ICON_PATH.exec(path);
  const body = await readFile(file).catch(() => (icon ? readFile(new URL(icon[1], ICON_ROOT)).catch(() => null) : null));
  if (!body) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": type });
  response.end(body);
}

// Resolves with the server and its origin.
export function startStaticServer(routes = {}) {
  const server = http.createServer((request, response) => serveStatic(request, response, routes));
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}
