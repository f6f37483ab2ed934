// The provider's token-signing key, made afresh at each start.
//
// The key comes out of its making as a JWK: node 20 deadlocks when a key
// object that generateKeyPairSync returned is exported while the garbage
// collector frees the job that made it (the job's end takes the key's lock,
// which the export holds). A loaded machine moves the collector's work into
// that export now and then; the provider then never reaches its listen.

import { generateKeyPairSync } from 'node:crypto';

export function makeSigningKey(modulusLength = 2048) {
  const jwk = { format: 'jwk' };
  const { privateKey } = generateKeyPairSync('rsa', {
    modulusLength, privateKeyEncoding: jwk, publicKeyEncoding: jwk,
  });
  return { ...privateKey, kid: 'test', use: 'sig', alg: 'RS256' };
}
