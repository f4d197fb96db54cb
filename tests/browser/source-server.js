// A plain http server on 127.0.0.1 for browser tests: the console's own
// files (src/) at the root, and test pages of the suite beside them.
import http from "node:http";
import { readFile } from "node:fs/promises";

const SOURCE_ROOT = new URL("../../src/", import.meta.url);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

const typeOf = (path) => `${TYPES[path.slice(path.lastIndexOf("."))] ?? "application/octet-stream"}; charset=utf-8`;

// pages: address path -> file URL, or text served as it is.
export function startSourceServer({ pages = {} } = {}) {
  const server = http.createServer(async (request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    const page = Object.prototype.hasOwnProperty.call(pages, path) ? pages[path] : null;
    const file = page instanceof URL ? page : new URL(`.${path}`, SOURCE_ROOT);
    if (page === null && !file.href.startsWith(SOURCE_ROOT.href)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = typeof page === "string" ? page : await readFile(file);
      response.writeHead(200, { "content-type": typeOf(path), "cache-control": "no-store" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      server.url = `http://127.0.0.1:${server.address().port}`;
      resolve(server);
    });
  });
}
