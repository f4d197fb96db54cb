// How a page profile is named on screen.
export function profileBadge(profileId) {
  const id = String(profileId ?? "");
  if (id === "page-1") return "机器人";
  if (id === "page-new-home") return "1";
  return id.replace(/^page-/, "");
}

// The badge with a word of what it names: "1号页面", "机器人页面" (the
// window titles of the host name pages the same way).
export function profileDisplayName(profileId) {
  const badge = profileBadge(profileId);
  if (!badge) return "";
  return /^\d+$/.test(badge) ? `${badge}号页面` : `${badge}页面`;
}

export function profileEyebrow(profile) {
  return profile?.name || "当前页面";
}
