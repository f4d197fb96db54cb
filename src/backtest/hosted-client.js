// Requests to the hosted backtest service, on the origin that serves this
// page, with the service's session cookie. Every answer is read as JSON; a
// failure becomes a HostedError carrying the status and the answer's fields.

export const SERVICE_PATH = "/api/v1/backtest/";
// The service refuses state-changing requests without this header, which a
// page of another origin cannot send without the service's consent.
export const CSRF_HEADER = "x-zarn-csrf";
export const CSRF_VALUE = "1";

export class HostedError extends Error {
  constructor(message, status, fields = {}) {
    super(message);
    this.name = "HostedError";
    this.status = status;
    this.fields = fields;
  }
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function messageOf(body, status) {
  const text = typeof body.message === "string" ? body.message.trim() : "";
  return text || `请求失败（${status}）`;
}

// onUnauthorized() runs for every 401 answer before the error is thrown.
export function createHostedClient({ fetch = globalThis.fetch.bind(globalThis), onUnauthorized = () => {} } = {}) {
  return async function request(path, { method = "GET", body } = {}) {
    const verb = String(method).toUpperCase();
    const headers = { accept: "application/json" };
    if (body !== undefined) headers["content-type"] = "application/json";
    if (verb !== "GET" && verb !== "HEAD") headers[CSRF_HEADER] = CSRF_VALUE;
    const address = SERVICE_PATH + String(path).replace(/^\/+/, "");

    let response;
    try {
      response = await fetch(address, {
        method: verb,
        headers,
        credentials: "same-origin",
        cache: "no-store",
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    } catch {
      throw new HostedError("网络连接失败，请检查网络后重试", 0);
    }

    let answer;
    try {
      answer = await response.json();
    } catch {
      answer = { ok: false, message: `服务器返回 ${response.status}` };
    }
    if (!isRecord(answer)) answer = {};
    if (response.status === 401) onUnauthorized();
    if (!response.ok || answer.ok === false) throw new HostedError(messageOf(answer, response.status), response.status, answer);
    return answer;
  };
}
