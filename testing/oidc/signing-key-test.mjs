// Makes many signing keys while the garbage collector runs a full
// collection at every turn (run with --gc-global --max-semi-space-size=1),
// each key after a different amount of garbage, so that collections fall
// inside the key's making and export. Hangs (the entry's timeout) where
// they deadlock; exits 1 when a key lacks its private part.

import { makeSigningKey } from './signing-key.mjs';

let garbage = [];
for (let i = 0; i < 2000; i += 1) {
  garbage = [];
  for (let j = 0; j < (i * 37) % 3000; j += 1) garbage.push({ j });
  const key = makeSigningKey(512);
  if (key.kty !== 'RSA' || !key.d || !key.n) {
    console.error(`key ${i}: ${JSON.stringify(key)}`);
    process.exit(1);
  }
}
console.log('2000 signing keys made');
