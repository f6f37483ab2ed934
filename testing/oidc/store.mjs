// The provider's records (codes, tokens, sessions, grants), in memory, each
// gone once its lifetime is over on the provider's clock, which the tests
// move on: a device code that outlived its lifetime is then unknown to the
// provider, as with a store that expires what it keeps. The memory store of
// the pinned provider release expires nothing (it hands its cache the
// lifetime in a form the cache ignores).

const records = new Map(); // key -> { value, expiresAt }
const grants = new Map(); // grant id -> keys of the records it issued

// The records that belong to a grant: revoking it (a spent refresh token
// presented again) removes them all.
const ofGrant = new Set([
  'AccessToken',
  'AuthorizationCode',
  'RefreshToken',
  'DeviceCode',
  'BackchannelAuthenticationRequest',
]);

function live(key) {
  const record = records.get(key);
  if (!record) return undefined;
  if (record.expiresAt <= Date.now()) {
    records.delete(key);
    return undefined;
  }
  return record.value;
}

export default class MemoryStore {
  constructor(model) {
    this.model = model;
  }

  key(id) {
    return `${this.model}:${id}`;
  }

  async upsert(id, payload, expiresIn) {
    const expiresAt = typeof expiresIn === 'number' ? Date.now() + expiresIn * 1000 : Infinity;
    const put = (key, value) => records.set(key, { value, expiresAt });
    const key = this.key(id);
    if (this.model === 'Session') put(`sessionUid:${payload.uid}`, id);
    if (payload.userCode) put(`userCode:${payload.userCode}`, id);
    if (ofGrant.has(this.model) && payload.grantId) {
      if (!grants.has(payload.grantId)) grants.set(payload.grantId, new Set());
      grants.get(payload.grantId).add(key);
    }
    put(key, payload);
  }

  async find(id) {
    return live(this.key(id));
  }

  async findByUid(uid) {
    const id = live(`sessionUid:${uid}`);
    return id === undefined ? undefined : this.find(id);
  }

  async findByUserCode(userCode) {
    const id = live(`userCode:${userCode}`);
    return id === undefined ? undefined : this.find(id);
  }

  async consume(id) {
    const payload = live(this.key(id));
    if (payload) payload.consumed = Math.floor(Date.now() / 1000);
  }

  async destroy(id) {
    records.delete(this.key(id));
  }

  async revokeByGrantId(grantId) {
    for (const key of grants.get(grantId) ?? []) records.delete(key);
    grants.delete(grantId);
  }
}
