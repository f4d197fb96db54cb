import test from 'node:test';
import assert from 'node:assert/strict';
import { APP_BUILD_VERSION, CURRENT_STATE_VERSION } from '../../src/shared/version.js';

test('build and schema versions', () => {
  assert.equal(APP_BUILD_VERSION, '1.2.94');
  assert.equal(CURRENT_STATE_VERSION, 37);
});
