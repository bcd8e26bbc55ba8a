// Local stand-in for the operator's servers.
export { startPortal } from './lib/portal.js';
export { SIZES } from './lib/config.js';
export { SPECIAL_CODES } from './lib/auth.js';
export { DENY_TEXT } from './lib/faults.js';
