// The native login-address rules against an oracle nobody here wrote: Node's
// own URL parser, which follows the same web rules as the browsers. A table
// of addresses is generated from parts (white space, scheme case, user names,
// IPv4 and IPv6 hosts, percent-encoding, ports, paths, queries, fragments),
// sent through the native probe, and every answer compared.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";

const probe = process.env.ZARN_LOGIN_ADDRESS_PROBE;
const INVALID = "登录地址无效";
const NOT_ALLOWED = "登录地址无效，只允许不含账号密码的 http/https 地址";

// What the native rules must answer, with Node's URL doing the parsing.
function expectedCheck(profile, raw) {
  const text = raw.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
  if (!text || /\p{White_Space}/u.test(text)) return { error: INVALID };
  let url;
  try {
    url = new URL(text);
  } catch {
    return { error: INVALID };
  }
  if (!["http:", "https:"].includes(url.protocol) || !url.hostname || url.username || url.password) {
    return { error: NOT_ALLOWED };
  }
  if (profile === "page-4" && (url.pathname === "" || url.pathname === "/")) url.pathname = "/index.html";
  return { address: url.href };
}

function expectedLoginPage(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return { address: null };
  }
  if (!["http:", "https:"].includes(url.protocol) || !url.hostname) return { address: null };
  if (url.pathname.toLowerCase().endsWith("/login.html")) return { address: null };
  return { address: `${url.protocol}//${url.host}/login.html` };
}

const SCHEMES = ["http", "https", "HTTP", "HtTpS", "ftp", "ws", "file", "mailto", "javascript", "foo", "ht+tp"];
const SEPARATORS = ["://", ":/", ":", ":\\\\", ":///", ":\\/"];
const USERINFO = ["", "user@", "user:pass@", ":pass@", ":@", "@", "us%40er@", "a@b@", "u:p:q@", "%E4%B8%AD@", "用户@"];
const HOSTS = [
  "example.com", "EXAMPLE.Com", "sub.example.com.", "a..b", "ex_ample.com", "ex%41mple.com", "ex%2Fample.com",
  "%zz.com", "exa^mple.com", "exa|mple.com", "exa%mple.com", "",
  "127.0.0.1", "127.1", "0x7f.0.0.1", "0177.0.0.1", "0x7F000001", "4294967295", "4294967296", "256.0.0.1",
  "1.2.3.4.5", "1.2.3.", "09.1.2.3", "0x.1", "1.2.3.4.", "999999999999999999999",
  "[::1]", "[2001:DB8::1]", "[::ffff:1.2.3.4]", "[1::]", "[1:0:0:2:0:0:0:3]", "[0:0:0:0:0:0:0:0]", "[::1",
  "[g::1]", "[1::2::3]", "[1:2:3:4:5:6:7:8:9]", "[::1.2.3.256]",
  "xn--n3h.net", "xn--a.com", "☃.net", "例子.测试", "BÜCHER.de", "ﬁ.example",
];
const PORTS = ["", ":80", ":443", ":8080", ":0", ":65535", ":65536", ":abc", ":", ":0080", ":99999999999"];
const PATHS = [
  "", "/", "/a/b", "/a/../b", "/./a", "/%2e%2E/x", "/a/%2e/b", "/a%20b", "/中文", "/{x}", "/a\\b", "/index.html",
  "/INDEX.HTML", "/Login.HTML", "/a//b", "/%zz", "/a^b`c",
];
const TAILS = ["", "?x=1", "?a'b", "#frag", "?q#f", "#a`b", "?中=文", "?", "#", "?a#b#c", "?<x>", "#<\"x\">"];
const WRAPPERS = [
  ["", ""], ["  ", "  "], ["\t", "\n"], ["\u3000", "\u00a0"], ["\u0001", ""], ["", "\u0000"], ["\ufeff", ""],
  ["", " x"], ["\u2028", "\u2029"],
];

function* addresses() {
  let n = 0;
  for (const host of HOSTS) {
    for (const port of PORTS) {
      for (const path of PATHS) {
        n += 1;
        yield [n % 2 ? "page-4" : "page-1", `${n % 3 ? "http" : "https"}://${host}${port}${path}${TAILS[n % TAILS.length]}`];
      }
    }
  }
  for (const scheme of SCHEMES) {
    for (const separator of SEPARATORS) {
      for (const userinfo of USERINFO) {
        for (const host of ["example.com", "127.0.0.1", "[::1]"]) {
          n += 1;
          yield [n % 2 ? "page-4" : "page-3", `${scheme}${separator}${userinfo}${host}${PORTS[n % PORTS.length]}`];
        }
      }
    }
  }
  // A seeded mix of every part, each wrapped in white space or controls.
  let seed = 16;
  const pick = (list) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return list[seed % list.length];
  };
  for (let i = 0; i < 3000; i += 1) {
    const [before, after] = pick(WRAPPERS);
    const address = `${pick(SCHEMES)}${pick(SEPARATORS)}${pick(USERINFO)}${pick(HOSTS)}${pick(PORTS)}${pick(PATHS)}${pick(TAILS)}`;
    yield [pick(["page-4", "page-2", "page-new-home"]), `${before}${address}${after}`];
  }
}

function runProbe(requests) {
  const run = spawnSync(probe, [], { input: requests.map((r) => JSON.stringify(r)).join("\n") + "\n", encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trimEnd().split("\n").map((line) => JSON.parse(line));
}

function mismatches(requests, answers, expected) {
  const wrong = [];
  requests.forEach((request, i) => {
    const want = expected(request);
    if (JSON.stringify(answers[i]) !== JSON.stringify(want)) wrong.push({ request, native: answers[i], node: want });
  });
  return wrong;
}

test("login addresses are checked and normalised as Node's URL parser reads them", { skip: !probe }, () => {
  const requests = [...addresses()].map(([profile, url]) => ({ profile, url }));
  const answers = runProbe(requests);
  assert.equal(answers.length, requests.length);
  const wrong = mismatches(requests, answers, (r) => expectedCheck(r.profile, r.url));
  assert.deepEqual(wrong.slice(0, 10), [], `${wrong.length} of ${requests.length} differ`);
  // The table reaches every outcome, not just one of them.
  const outcomes = new Set(answers.map((a) => a.error ?? "ok"));
  assert.deepEqual([...outcomes].sort(), [INVALID, NOT_ALLOWED, "ok"].sort());
});

test("the login page of an address keeps its origin only", { skip: !probe }, () => {
  const requests = [...addresses()].map(([, url]) => ({ loginPageOf: url }));
  const answers = runProbe(requests);
  const wrong = mismatches(requests, answers, (r) => expectedLoginPage(r.loginPageOf));
  assert.deepEqual(wrong.slice(0, 10), [], `${wrong.length} of ${requests.length} differ`);
  assert.ok(answers.some((a) => a.address === null) && answers.some((a) => a.address));
});
