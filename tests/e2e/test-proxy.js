// The network the real program sees in a test: an HTTP proxy that sends the
// hosts named to the test's own services on 127.0.0.1 and refuses every
// other one, so no test reaches the internet.
import http from "node:http";
import net from "node:net";

// routes: {"api.zarn.example": port, ...}; a tunnel to any port of a named host
// reaches that one local port.
export async function startTestProxy(routes) {
  const seen = [];
  const tunnels = new Set();
  const server = http.createServer((request, response) => {
    seen.push({ method: request.method, target: request.url, routed: false });
    response.writeHead(403, { "content-type": "text/plain" });
    response.end("this test network serves no plain requests through its proxy");
  });
  server.on("connect", (request, client, head) => {
    const host = String(request.url).replace(/:\d+$/, "");
    const port = Object.hasOwn(routes, host) ? routes[host] : null;
    seen.push({ method: "CONNECT", target: request.url, routed: port !== null });
    if (port === null) {
      client.end("HTTP/1.1 403 Forbidden\r\n\r\n");
      return;
    }
    tunnels.add(client);
    client.on("close", () => tunnels.delete(client));
    const upstream = net.connect(port, "127.0.0.1", () => {
      client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    const end = () => {
      upstream.destroy();
      client.destroy();
    };
    upstream.on("error", end);
    client.on("error", end);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    seen,
    stop: () => new Promise((resolve) => {
      for (const tunnel of tunnels) tunnel.destroy();
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}
