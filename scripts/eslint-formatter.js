// The lint's report: one line per finding, "file:line:column: message (rule)", and for an import
// finding the file that the import names, so that a circle or a refused import names both files.
import { readFileSync } from "node:fs";
import path from "node:path";

function importedFile(file, code) {
  const imported = /["']([^"']+)["']/.exec(code ?? "")?.[1];
  if (!imported) return null;
  return imported.startsWith(".") ? path.join(path.dirname(file), imported) : imported;
}

export default function format(results) {
  const out = [];
  let errors = 0;
  let warnings = 0;
  for (const result of results) {
    if (result.messages.length === 0) continue;
    const file = path.relative(process.cwd(), result.filePath);
    const lines = (result.source ?? readFileSync(result.filePath, "utf8")).split("\n");
    for (const m of result.messages) {
      if (m.severity === 2) errors += 1;
      else warnings += 1;
      const code = m.line ? lines[m.line - 1] : undefined;
      const rule = m.ruleId ?? "syntax";
      let line = `${file}:${m.line ?? 0}:${m.column ?? 0}: ${m.severity === 2 ? "error" : "warning"}: ${m.message} (${rule})`;
      const imported = rule.startsWith("import/") ? importedFile(file, code) : null;
      if (imported) line += `\n    ${file} imports ${imported}`;
      else if (code !== undefined) line += `\n    ${code.trim()}`;
      out.push(line);
    }
  }
  if (errors + warnings > 0) out.push(`${errors} error(s), ${warnings} warning(s)`);
  return out.join("\n");
}
