// The licence notice as the licence dialog shows it. The notice is several megabytes of plain
// text (every package's copyright file and the licence texts they name); laid out in one element,
// the engine spends many seconds on it with the page frozen, at each showing. So the dialog lists
// the components with the licences they name, a component's text is only written when it is
// opened, and a long text is cut into blocks that the engine lays out when they are scrolled to.
//
// The notice, as the build writes it: a header, then numbered sections underlined with dashes
// ("2. Libraries the program is built with"), each made of entries that open with a line
// "--- <package> <version> ---" (or "--- <licence> ---" among the licence texts). A text without
// that form is shown whole, as the header is.

// Lines per block of an opened text: a block stays cheap to lay out, and a text of a few hundred
// lines stays whole.
export const LINES_PER_BLOCK = 200;

const SECTION = /^\d+\. \S[^\n]*\n-{3,}$/gm;
const ENTRY = /^--- (\S+)(?: ([^\n]*?))? ---$/gm;
const LICENSE_FIELD = /^License:[ \t]*(\S[^\n]*?)[ \t]*$/gm;
const SAME_TERMS = /^Same copyright and licence terms as (\S+) above\.\s*$/;

function licencesNamed(text) {
  const names = new Set();
  for (const match of text.matchAll(LICENSE_FIELD)) names.add(match[1]);
  return [...names];
}

function entriesOf(text) {
  const entries = [];
  const starts = [...text.matchAll(ENTRY)];
  starts.forEach((match, i) => {
    const end = i + 1 < starts.length ? starts[i + 1].index : text.length;
    const body = text
      .slice(match.index + match[0].length, end)
      .replace(/^\n+/, "")
      .replace(/\s+$/, "");
    entries.push({ name: match[1], version: match[2] ?? "", text: body, licences: licencesNamed(body) });
  });
  // Packages of one source share their copyright file, printed once and referred to after.
  const byName = new Map(entries.map((entry) => [entry.name, entry]));
  for (const entry of entries) {
    const same = SAME_TERMS.exec(entry.text);
    if (same && byName.has(same[1])) entry.licences = byName.get(same[1]).licences;
  }
  return entries;
}

// { intro, sections: [{ title, entries: [{ name, version, licences, text }] }] }; any text before
// the first entry of a section is kept as the section's own `text`.
export function parseLicenceNotice(notice) {
  const text = String(notice ?? "");
  // A numbered line is a section's title only when it follows the one before (1, 2, 3) and its
  // rule is as long as it is, as the build writes them; a copyright file's own numbered headings
  // stay in its text.
  const heads = [];
  for (const match of text.matchAll(SECTION)) {
    const [title, rule] = match[0].split("\n");
    if (title.length === rule.length && title.startsWith(`${heads.length + 1}. `)) heads.push(match);
  }
  if (heads.length === 0) return { intro: text, sections: [] };
  const sections = heads.map((match, i) => {
    const end = i + 1 < heads.length ? heads[i + 1].index : text.length;
    const body = text.slice(match.index + match[0].length, end);
    const first = body.search(ENTRY);
    return {
      title: match[0].slice(0, match[0].indexOf("\n")),
      text: (first < 0 ? body : body.slice(0, first)).trim(),
      entries: first < 0 ? [] : entriesOf(body.slice(first)),
    };
  });
  return { intro: text.slice(0, heads[0].index).replace(/\s+$/, ""), sections };
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// Blocks of at most LINES_PER_BLOCK lines; each one tells the style sheet its count of lines, from
// which the engine reserves its height until it lays the block out.
export function textBlocks(text) {
  const lines = text.split("\n");
  const blocks = [];
  for (let from = 0; from < lines.length; from += LINES_PER_BLOCK) {
    const part = lines.slice(from, from + LINES_PER_BLOCK);
    const block = element(
      "pre",
      "licenses-block",
      part.join("\n") + (from + LINES_PER_BLOCK < lines.length ? "\n" : ""),
    );
    block.style.setProperty("--lines", String(part.length));
    blocks.push(block);
  }
  return blocks;
}

function entryElement(entry) {
  const details = element("details", "licenses-entry");
  details.dataset.name = entry.name;
  const summary = element("summary", "licenses-entry-head");
  summary.append(element("span", "licenses-entry-name", entry.name));
  if (entry.version) summary.append(element("span", "licenses-entry-version", entry.version));
  if (entry.licences.length > 0) {
    const names = entry.licences.join(", ");
    const licences = element("span", "licenses-entry-licences", names);
    licences.title = names;
    summary.append(licences);
  }
  details.append(summary);
  // Written at the first opening only: a closed entry holds no text to lay out.
  details.addEventListener("toggle", () => {
    if (!details.open || details.childElementCount > 1) return;
    const body = element("div", "licenses-entry-text");
    body.append(...textBlocks(entry.text));
    details.append(body);
  });
  return details;
}

// The dialog's content for `notice`, given the hint line shown above the list.
export function renderLicenceNotice(notice, hint) {
  const { intro, sections } = parseLicenceNotice(notice);
  const nodes = [];
  if (intro) nodes.push(...textBlocks(intro));
  if (sections.length > 0 && hint) nodes.push(element("p", "licenses-hint", hint));
  for (const section of sections) {
    const group = element("section", "licenses-section");
    group.append(element("h3", "licenses-section-title", section.title));
    if (section.text) group.append(...textBlocks(section.text));
    group.append(...section.entries.map(entryElement));
    nodes.push(group);
  }
  return nodes;
}
