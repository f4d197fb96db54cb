// Plain DOM building. Text always goes in as text nodes or attributes set
// through the DOM, so nothing read from pages, files or users is ever parsed
// as markup.

// el("button", {class: "button", dataset: {action: "x"}, title: "t"}, "text", child)
// Props: `class`, `text`, `dataset`, `attrs` (set with setAttribute), and any
// other key set as a property (hidden, disabled, title, type, value ...).
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = String(value);
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key === "attrs") for (const [name, attr] of Object.entries(value)) node.setAttribute(name, String(attr));
    else node[key] = value;
  }
  append(node, ...children);
  return node;
}

export function append(node, ...children) {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function replaceContent(node, ...children) {
  node.replaceChildren();
  return append(node, ...children);
}

export function setText(node, value) {
  if (node) node.textContent = value === null || value === undefined ? "" : String(value);
}

// A line icon: the class "i-<name>" maps to an SVG of the style sheet.
export function icon(name) {
  return el("span", { class: `icon i-${name}`, attrs: { "aria-hidden": "true" } });
}

const HTML_ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#039;" };

// For text that must end up inside markup written elsewhere (file exports);
// the console's own screens build nodes instead.
export function escapeHtml(value) {
  return String(value ?? "").replace(/[&<>"']/g, (character) => HTML_ENTITIES[character]);
}

// Saves text as a file through a temporary link of the document.
export function downloadFile(document, name, contents, type = "application/json") {
  const blob = new Blob([contents], { type });
  const address = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 1000);
}

// "engine-button" -> "engineButton"
export function camelCaseId(id) {
  return String(id).replace(/-([a-z0-9])/g, (_, letter) => letter.toUpperCase());
}
