// The word that unlocks live submission. The console supplies it with the
// switch to real mode and with every live payload; the controller, the page
// adapter and the native bridge compare against the same value. It is a
// setting: callers take it as an option that defaults to this value, and no
// message or log ever spells it out.
export const DEFAULT_LIVE_AUTHORIZATION_WORD = "实盘";

