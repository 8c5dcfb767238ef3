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

const SECTION_TITLE = /^(\d+)\. \S/;
const RULE = /^-{3,}$/;
const ENTRY = /^--- (\S+)(?: (.*?))? ---$/;
const LICENSE_FIELD = /^License:[ \t]*(\S.*?)[ \t]*$/;
const SAME_TERMS = /^Same copyright and licence terms as (\S+) above\.\s*$/;

// Lines without the blank ones at either end; `lines` is changed.
function trimLines(lines, { start = true } = {}) {
  while (start && lines.length > 0 && lines[0].trim() === "") lines.shift();
  while (lines.length > 0 && lines.at(-1).trim() === "") lines.pop();
  if (lines.length > 0) lines[lines.length - 1] = lines.at(-1).trimEnd();
  if (start && lines.length > 0) lines[0] = lines[0].trimStart();
  return lines;
}

// Reads the notice part after part as it arrives, a line at a time, so that no step holds the
// page for the whole notice. `finish()` gives
// { intro, sections: [{ title, text, entries: [{ name, version, licences, lines }] }] }: the text
// before the first entry of a section is the section's own `text`; an entry's text is its `lines`.
export class NoticeReader {
  #rest = "";
  #intro = [];
  #sections = [];
  #title = null;

  feed(part) {
    const lines = (this.#rest + String(part ?? "")).split("\n");
    this.#rest = lines.pop();
    for (const line of lines) this.#line(line);
  }

  #line(line) {
    // A numbered line is a section's title only when it follows the one before (1, 2, 3) and its
    // rule is as long as it is, as the build writes them; a copyright file's own numbered
    // headings stay in its text.
    if (this.#title !== null) {
      const title = this.#title;
      this.#title = null;
      if (RULE.test(line) && line.length === title.length) {
        this.#sections.push({ title, text: [], entries: [] });
        return;
      }
      this.#text(title);
    }
    const numbered = SECTION_TITLE.exec(line);
    if (numbered && Number(numbered[1]) === this.#sections.length + 1) {
      this.#title = line;
      return;
    }
    this.#text(line);
  }

  #text(line) {
    const section = this.#sections.at(-1);
    if (!section) {
      this.#intro.push(line);
      return;
    }
    const head = ENTRY.exec(line);
    if (head) {
      section.entries.push({ name: head[1], version: head[2] ?? "", licences: new Set(), lines: [] });
      return;
    }
    const entry = section.entries.at(-1);
    if (!entry) {
      section.text.push(line);
      return;
    }
    entry.lines.push(line);
    const licence = LICENSE_FIELD.exec(line);
    if (licence) entry.licences.add(licence[1]);
  }

  finish() {
    if (this.#rest !== "") this.#line(this.#rest);
    this.#rest = "";
    if (this.#title !== null) this.#text(this.#title);
    this.#title = null;
    if (this.#sections.length === 0) return { intro: this.#intro.join("\n"), sections: [] };
    const sections = this.#sections.map((section) => ({
      title: section.title,
      text: trimLines(section.text).join("\n"),
      entries: section.entries.map((entry) => {
        // Only blank lines are dropped at the start, as the build writes a text.
        while (entry.lines.length > 0 && entry.lines[0] === "") entry.lines.shift();
        trimLines(entry.lines, { start: false });
        return { name: entry.name, version: entry.version, licences: [...entry.licences], lines: entry.lines };
      }),
    }));
    // Packages of one source share their copyright file, printed once and referred to after.
    const byName = new Map(sections.flatMap((section) => section.entries.map((entry) => [entry.name, entry])));
    for (const entry of byName.values()) {
      const same = entry.lines.length === 1 ? SAME_TERMS.exec(entry.lines[0]) : null;
      if (same && byName.has(same[1])) entry.licences = byName.get(same[1]).licences;
    }
    return { intro: trimLines(this.#intro, { start: false }).join("\n"), sections };
  }
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// Blocks of an opened text written in one task: a long text (one copyright file is two megabytes)
// is written over several, so the page draws its first lines at once and answers meanwhile.
export const BLOCKS_PER_TASK = 20;

// The block of at most LINES_PER_BLOCK `lines` from line `from`; it tells the style sheet its
// count of lines, from which the engine reserves its height until it lays it out.
function textBlock(lines, from) {
  const part = lines.slice(from, from + LINES_PER_BLOCK);
  const block = element("pre", "licenses-block", part.join("\n") + (from + LINES_PER_BLOCK < lines.length ? "\n" : ""));
  block.style.setProperty("--lines", String(part.length));
  return block;
}

export function textBlocks(text) {
  const lines = text.split("\n");
  const blocks = [];
  for (let from = 0; from < lines.length; from += LINES_PER_BLOCK) blocks.push(textBlock(lines, from));
  return blocks;
}

function writeBlocks(body, lines, from) {
  const end = Math.min(lines.length, from + LINES_PER_BLOCK * BLOCKS_PER_TASK);
  for (let at = from; at < end; at += LINES_PER_BLOCK) body.append(textBlock(lines, at));
  if (end < lines.length) setTimeout(() => writeBlocks(body, lines, end), 0);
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
    details.append(body);
    writeBlocks(body, entry.lines, 0);
  });
  return details;
}

// The dialog's content for a notice as `NoticeReader` read it, given the hint line shown above the
// list.
export function renderLicenceNotice({ intro, sections }, hint) {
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
