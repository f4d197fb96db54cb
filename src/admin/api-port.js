// The admin editor's port to its service: named operations over one request
// function (path, {method, body, actor}) -> promise of a result object. The
// local store answers it today; a server transport can take its place.

const ADMIN_ACTOR = Object.freeze({ role: "admin" });
const PLATFORMS_PATH = "/api/v1/admin/platforms";
const AUTH_PATH = "/api/v1/admin/auth";

export class AdminApiPort {
  #request;
  #diagnostics;

  constructor({ request, diagnostics } = {}) {
    if (typeof request !== "function") throw new Error("API 端口需要注入 request 传输层");
    this.#request = request;
    this.#diagnostics = typeof diagnostics === "function" ? diagnostics : null;
  }

  listPlatforms(actor) {
    return this.#request(PLATFORMS_PATH, { method: "GET", actor });
  }

  getPlatform(id, actor) {
    return this.#request(platformPath(id), { method: "GET", actor });
  }

  updatePlatform(id, input, actor) {
    return this.#request(platformPath(id), { method: "PATCH", body: input, actor });
  }

  adminLogin(input) {
    return this.#request(`${AUTH_PATH}/mock-login`, { method: "POST", body: input, actor: ADMIN_ACTOR });
  }

  adminLogout(input = {}) {
    return this.#request(`${AUTH_PATH}/mock-logout`, { method: "POST", body: input, actor: ADMIN_ACTOR });
  }

  adminSession(input = {}) {
    return this.#request(`${AUTH_PATH}/mock-session`, { method: "POST", body: input, actor: ADMIN_ACTOR });
  }

  getDiagnostics() {
    return this.#diagnostics ? this.#diagnostics() : { source: "transport", externalRequestCount: null };
  }
}

function platformPath(id) {
  return `${PLATFORMS_PATH}/${encodeURIComponent(String(id))}`;
}
