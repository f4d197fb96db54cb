// The one place the build and schema versions are written down. The native
// build reads this file too (native/CMakeLists.txt), so never copy the values.
export const APP_BUILD_VERSION = "1.2.94";
export const CURRENT_STATE_VERSION = 37;
