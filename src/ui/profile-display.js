// How a page profile is named on screen.
export function profileBadge(profileId) {
  const id = String(profileId ?? "");
  if (id === "page-1") return "机器人";
  if (id === "page-new-home") return "1";
  return id.replace(/^page-/, "");
}

export function profileDisplayName(profileId) {
  return profileBadge(profileId);
}

export function profileEyebrow(profile) {
  return profile?.name || "当前页面";
}
