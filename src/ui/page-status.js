// When a workspace's platform page counts as live: connected, reading the
// remote page, logged in and readable.

// From the telemetry saved in the workspace.
export function isVerifiedWorkspacePage(state) {
  const telemetry = state?.adapter;
  const page = telemetry?.pageState;
  return (
    telemetry?.connectionState === "connected" &&
    page?.dataSource === "remote-page" &&
    page?.loggedIn === true &&
    page?.domReadable === true
  );
}

// From the adapter itself.
export function isVerifiedAdapterPage(adapter) {
  const connection = adapter?.getConnectionState?.();
  const page = adapter?.getPageState?.();
  return (
    connection?.source === "remote-page" &&
    connection?.state === "connected" &&
    page?.dataSource === "remote-page" &&
    page?.loggedIn === true &&
    page?.domReadable === true
  );
}
