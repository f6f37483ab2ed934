// The OpenID provider of the sign-in tests: oidc-provider with the realm's
// paths, a public client "default", the device flow, refresh tokens rotated
// on every use (a spent one presented again revokes the whole sign-in) and
// JWT access tokens carrying "email" and "organization".
//
// Settings come from the environment:
//   OIDC_CERT, OIDC_KEY   the server certificate and key (PEM files)
//   OIDC_CA               the CA that issued them (trusted by the browser steps)
//   OIDC_PORT             the port (443 in the tests' network namespace)
//   OIDC_ACCESS_TTL       access-token lifetime in seconds (default 60)
//   OIDC_DEVICE_TTL       device-code lifetime in seconds (default 600)
//   OIDC_DEVICE_INTERVAL  when set, the polling interval the device answer
//                         gives (the provider names none: clients take 5 s)
//
// Beside the provider, under /__test/ (JSON in, JSON out):
//   GET  ready            200 once listening
//   POST clock            {"advance": seconds}: moves the provider's clock on
//   POST behaviour        {"hang": bool, "status": n, "error": code,
//                         "delayBefore": ms, "delayAfter": ms, "forMs": ms}:
//                         token requests are never answered, answered with
//                         that status by a proxy in front (an HTML page, or
//                         {"error": code} when "error" is given), or
//                         answered only after the wait (before or after the
//                         provider took the grant); with "forMs", only for
//                         that long, then as usual
//   GET  log              the token requests seen: grant type, outcome
//   POST approve          {"link": verification_uri_complete, "login": name}:
//                         a user at a browser opens the link and goes through
//                         the provider's own pages (confirm, sign in, consent)

import { readFileSync } from 'node:fs';
import https from 'node:https';
import Provider from 'oidc-provider';

import { makeSigningKey } from './signing-key.mjs';
import MemoryStore from './store.mjs';

const env = (name, fallback) => process.env[name] ?? fallback;
const host = 'auth.corvane.localhost';
const port = Number(env('OIDC_PORT', '443'));
const issuer = `https://${host}${port === 443 ? '' : `:${port}`}/realms/corvane`;
const realm = '/realms/corvane';
const ca = readFileSync(env('OIDC_CA'));

// The provider's clock: tests move it on instead of waiting.
let clockOffset = 0;
const realNow = Date.now.bind(Date);
Date.now = () => realNow() + clockOffset;

const signingKey = makeSigningKey();

const resource = 'https://apis.corvane.localhost';
const accessTTL = Number(env('OIDC_ACCESS_TTL', '60'));

const provider = new Provider(issuer, {
  adapter: MemoryStore,
  clients: [{
    client_id: 'default',
    token_endpoint_auth_method: 'none',
    grant_types: ['urn:ietf:params:oauth:grant-type:device_code', 'refresh_token'],
    response_types: [],
    redirect_uris: [],
  }],
  jwks: { keys: [signingKey] },
  cookies: { keys: ['test-cookie-key'] },
  routes: {
    // Not under the device page's path: the provider's route that resumes an
    // authorization, authorization/:uid, would take that page for one. The
    // client has the device flow only and never calls this endpoint.
    authorization: `${realm}/protocol/openid-connect/authorize`,
    code_verification: `${realm}/protocol/openid-connect/auth/device`,
    device_authorization: `${realm}/device`,
    end_session: `${realm}/protocol/openid-connect/logout`,
    jwks: `${realm}/protocol/openid-connect/certs`,
    revocation: `${realm}/protocol/openid-connect/revoke`,
    token: `${realm}/protocol/openid-connect/token`,
    userinfo: `${realm}/protocol/openid-connect/userinfo`,
  },
  features: {
    devInteractions: { enabled: true },
    deviceFlow: { enabled: true },
    revocation: { enabled: true },
    resourceIndicators: {
      enabled: true,
      defaultResource: () => resource,
      useGrantedResource: () => true,
      getResourceServerInfo: () => ({
        scope: 'platform',
        audience: resource,
        accessTokenFormat: 'jwt',
        accessTokenTTL: accessTTL,
        jwt: { sign: { alg: 'RS256' } },
      }),
    },
  },
  scopes: ['openid', 'offline_access', 'platform'],
  rotateRefreshToken: true,
  ttl: {
    AccessToken: accessTTL,
    DeviceCode: Number(env('OIDC_DEVICE_TTL', '600')),
    Grant: 86400,
    IdToken: 3600,
    Interaction: 600,
    RefreshToken: 86400,
    Session: 86400,
  },
  loadExistingGrant: async (ctx) => {
    const grantId = ctx.oidc.result?.consent?.grantId || ctx.oidc.session.grantIdFor(ctx.oidc.client.clientId);
    return grantId ? ctx.oidc.provider.Grant.find(grantId) : undefined;
  },
  findAccount: async (ctx, id) => ({
    accountId: id,
    claims: async () => ({ sub: id, email: `${id}@example.org` }),
  }),
  extraTokenClaims: async (ctx, token) => (token.kind === 'AccessToken' ? {
    email: `${token.accountId}@example.org`,
    preferred_username: token.accountId,
    azp: token.clientId,
    organization: { 'Example Org': { id: 'org-1' } },
  } : undefined),
});
// Grant requests arrive from the test's network namespace only.
provider.proxy = false;

// ---- what the tests steer and read -------------------------------------

const calm = { hang: false, status: 0, error: '', delayBefore: 0, delayAfter: 0, forMs: 0 };
let behaviour = { ...calm };
let behaviourSince = realNow();
const deviceInterval = env('OIDC_DEVICE_INTERVAL');
const log = [];
const hung = [];
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const tokenPath = `${realm}/protocol/openid-connect/token`;

provider.use(async (ctx, next) => {
  if (ctx.path === `${realm}/device` && ctx.method === 'POST' && deviceInterval) {
    await next();
    if (ctx.status === 200 && typeof ctx.body === 'object') ctx.body = { ...ctx.body, interval: Number(deviceInterval) };
    return undefined;
  }
  if (ctx.path !== tokenPath || ctx.method !== 'POST') return next();
  if (behaviour.forMs && realNow() - behaviourSince >= behaviour.forMs) behaviour = { ...calm };
  const entry = { at: Date.now(), state: 'received' };
  log.push(entry);
  ctx.state.logEntry = entry;
  if (behaviour.hang) {
    entry.state = 'hung';
    await new Promise((resolve) => { hung.push(resolve); });
    return undefined;
  }
  if (behaviour.status) {
    entry.state = 'answered';
    entry.status = behaviour.status;
    ctx.status = behaviour.status;
    if (behaviour.error) {
      entry.error = behaviour.error;
      ctx.body = { error: behaviour.error };
    } else {
      ctx.type = 'html';
      ctx.body = '<html><body>Service Unavailable</body></html>';
    }
    return undefined;
  }
  if (behaviour.delayBefore) await sleep(behaviour.delayBefore);
  await next();
  const body = typeof ctx.body === 'object' ? ctx.body : {};
  entry.grantType = ctx.oidc?.params?.grant_type;
  entry.status = ctx.status;
  entry.error = body.error;
  entry.errorDescription = body.error_description;
  entry.refreshToken = ctx.oidc?.params?.refresh_token;
  if (behaviour.delayAfter) await sleep(behaviour.delayAfter);
  entry.state = 'answered';
  return undefined;
});

// The answer hides why a grant was refused ("refresh token already used"
// among the reasons); the log keeps it.
provider.on('grant.error', (ctx, err) => {
  if (ctx.state.logEntry) ctx.state.logEntry.detail = err.error_detail;
});

// ---- the user at a browser ---------------------------------------------

// One request to the provider as a browser sends it: cookies kept, no
// redirect followed.
function browse(jar, method, target, form) {
  const url = new URL(target, `https://${host}`);
  const body = form ? new URLSearchParams(form).toString() : undefined;
  const headers = { host: url.host };
  if (jar.size) headers.cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
  if (body) {
    headers['content-type'] = 'application/x-www-form-urlencoded';
    headers['content-length'] = Buffer.byteLength(body);
  }
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port, servername: host, ca, method, path: url.pathname + url.search, headers,
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => {
        for (const c of res.headers['set-cookie'] ?? []) {
          const [pair] = c.split(';');
          const eq = pair.indexOf('=');
          const value = pair.slice(eq + 1);
          if (value === '' || /expires=Thu, 01 Jan 1970/i.test(c)) jar.delete(pair.slice(0, eq));
          else jar.set(pair.slice(0, eq), value);
        }
        resolve({ status: res.statusCode, location: res.headers.location, text, url });
      });
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

const unescapeHtml = (s) => s.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<')
  .replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const attribute = (tag, name) => {
  const m = tag.match(new RegExp(`\\b${name}="([^"]*)"`));
  return m ? unescapeHtml(m[1]) : undefined;
};

// The first form of a page, with its fields filled in as the user would.
function formOf(page, login) {
  const open = page.match(/<form\b[^>]*>/);
  if (!open) return undefined;
  const inner = page.slice(open.index, page.indexOf('</form>', open.index));
  const fields = {};
  for (const [input] of inner.matchAll(/<input\b[^>]*>/g)) {
    const name = attribute(input, 'name');
    if (!name) continue;
    fields[name] = attribute(input, 'value') ?? '';
    if (name === 'login') fields[name] = login;
    if (name === 'password') fields[name] = 'any password';
  }
  return { action: attribute(open[0], 'action'), fields };
}

async function approve(link, login) {
  const jar = new Map();
  let page = await browse(jar, 'GET', link);
  for (let step = 0; step < 20; step += 1) {
    if (page.status >= 300 && page.status < 400) {
      page = await browse(jar, 'GET', new URL(page.location, page.url).toString());
      continue;
    }
    if (/<title>Sign-in Success<\/title>/.test(page.text)) return { ok: true, steps: step };
    const form = formOf(page.text, login);
    if (page.status !== 200 || !form) return { ok: false, status: page.status, page: page.text.slice(0, 2000) };
    page = await browse(jar, 'POST', new URL(form.action, page.url).toString(), form.fields);
  }
  return { ok: false, error: 'too many steps' };
}

// ---- the server ----------------------------------------------------------

async function readJSON(req) {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text ? JSON.parse(text) : {};
}

function answer(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

async function control(req, res) {
  const path = new URL(req.url, 'https://x').pathname.slice('/__test/'.length);
  if (path === 'ready') return answer(res, 200, { ok: true });
  if (path === 'log') return answer(res, 200, log);
  const input = await readJSON(req);
  if (path === 'clock') {
    clockOffset += Number(input.advance ?? 0) * 1000;
    return answer(res, 200, { now: Date.now() });
  }
  if (path === 'behaviour') {
    behaviour = { ...calm, ...input };
    behaviourSince = realNow();
    if (!behaviour.hang) hung.splice(0).forEach((release) => release());
    return answer(res, 200, behaviour);
  }
  if (path === 'approve') return answer(res, 200, await approve(input.link, input.login ?? 'ada'));
  return answer(res, 404, { error: 'unknown control' });
}

const callback = provider.callback();
const server = https.createServer({
  cert: readFileSync(env('OIDC_CERT')),
  key: readFileSync(env('OIDC_KEY')),
}, (req, res) => {
  if (req.url.startsWith('/__test/')) {
    control(req, res).catch((err) => answer(res, 500, { error: String(err?.stack ?? err) }));
    return;
  }
  callback(req, res);
});
server.keepAliveTimeout = 2000;
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening on ${port}\n`);
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
