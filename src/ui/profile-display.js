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

// The live panel's title row: the profile's own name as the title (the
// badge alone, "1", tells a user nothing) with its badge above it.
export function profileHeading(entry, workspaceName) {
  if (!entry) return { eyebrow: "当前页面", title: workspaceName || "独立页面配置" };
  return { eyebrow: `当前页面 · ${profileDisplayName(entry.id)}`, title: entry.name || workspaceName || profileDisplayName(entry.id) };
}
