// Assembles the self-contained page: page.html with its style, script,
// worker (the engine's glue and WebAssembly inlined), and the bundled
// examples, into one file that opens from disk without any network.
//
// usage: node build.mjs WEB_DIR ENGINE_JS EXAMPLES_DIR OUTPUT_HTML
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

const [webDir, engineJs, examplesDir, output] = process.argv.slice(2);
const read = (path) => readFileSync(path, 'utf8');

// Text inlined in a <script> or <style> must not close it early.
function inline(text, what) {
  if (/<\/(script|style)/i.test(text)) {
    throw new Error(`${what} holds a closing tag`);
  }
  return text;
}

// JSON whose "</" cannot end the script it stands in.
const literal = (value) => JSON.stringify(value).replace(/<\//g, '<\\/');

const examples = readdirSync(examplesDir)
  .filter((name) => name.endsWith('.txt'))
  .sort((a, b) => (a === 'textbook.txt' ? -1 : b === 'textbook.txt' ? 1 : a.localeCompare(b)))
  .map((name) => ({
    name: basename(name, '.txt'),
    text: readFileSync(join(examplesDir, name)).toString('latin1'),
  }));

const worker = read(engineJs) + '\n' + read(join(webDir, 'worker.js'));
const page = read(join(webDir, 'page.html'))
  .replace('/*@CSS@*/', () => inline(read(join(webDir, 'page.css')), 'page.css'))
  .replace('/*@EXAMPLES@*/', () => literal(examples))
  .replace('/*@WORKER@*/', () => literal(worker))
  .replace('/*@PAGE@*/', () => inline(read(join(webDir, 'page.js')), 'page.js'));
writeFileSync(output, page);
