// When a workspace's platform page counts as live: connected, reading the
// remote page, logged in and readable.

// A local rehearsal makes up its own draws: never on a connected page.
export const LOCAL_REHEARSAL_ON_PAGE_REFUSED = "页面已连接：本地随机演练会自行编造开奖，不能在已连接的页面上运行；请改用官网 API 演练，或切换到真实";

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
