// The WebAssembly engine under node against the native tool: the same report
// bytes and the same JSON explanation, on the bundled examples, generated
// workloads and a few hundred random inputs with odd words and bytes.
//
// usage: node engine_test.mjs ENGINE_JS NATIVE_TOOL GENERATOR EXAMPLES_DIR
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [engineJs, tool, gen, examplesDir] = process.argv.slice(2);
const createEngine = createRequire(import.meta.url)(resolve(engineJs));
const m = await createEngine();
const dir = mkdtempSync(join(tmpdir(), 'fdpreserve-web-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));

// With derivations, the normal forms too (options 3), so that both paths
// of each are checked.
function analyse(bytes, derivations) {
  const at = m._malloc(Math.max(bytes.length, 1));
  m.HEAPU8.set(bytes, at);
  const verdict = m._fdp_analyse(at, bytes.length, derivations ? 3 : 0);
  m._free(at);
  const slice = (ptr, size) => Buffer.from(m.HEAPU8.slice(ptr, ptr + size));
  return {
    verdict,
    report: slice(m._fdp_report(), m._fdp_report_size()),
    json: slice(m._fdp_explanation(), m._fdp_explanation_size()),
  };
}

function native(bytes, derivations) {
  const input = join(dir, 'in');
  const report = join(dir, 'out');
  writeFileSync(input, bytes);
  const args = ['--json', '--lossless', '--repair',
    ...(derivations ? ['--derivations', '--normal-forms'] : []), input, report];
  const run = spawnSync(tool, args, { maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`native run failed: ${run.stderr}`);
  return { report: readFileSync(report), json: run.stdout };
}

let checked = 0;
let failures = 0;
function check(name, bytes) {
  for (const derivations of [false, true]) {
    const web = analyse(bytes, derivations);
    const want = native(bytes, derivations);
    const problems = [];
    if (!web.report.equals(want.report)) problems.push('report');
    if (!web.json.equals(want.json)) problems.push('explanation');
    if (web.verdict !== (want.report.toString('latin1').endsWith('\nfuggosegorzo\n') ? 1 : 0)) {
      problems.push('verdict');
    }
    if (problems.length > 0) {
      ++failures;
      console.log(`FAIL ${name}${derivations ? ' (derivations)' : ''}: ${problems.join(', ')} differ`);
      console.log(`  input: ${JSON.stringify(bytes.toString('latin1')).slice(0, 300)}`);
    }
    ++checked;
  }
}

for (const name of readdirSync(examplesDir).filter((n) => n.endsWith('.txt'))) {
  check(name, readFileSync(join(examplesDir, name)));
}
for (const [shape, size] of [['chain', 300], ['path', 200], ['pathlost', 200], ['hub', 200],
  ['keyeq', 300], ['derived', 3000], ['lost', 3000], ['manylost', 3000], ['onelost', 3000],
  ['nogain', 200], ['manysteps', 100], ['longword', 300], ['names', 3000],
  ['lostkey', 3000], ['manylostkey', 3000]]) {
  check(`${shape} ${size}`, spawnSync(gen, [shape, String(size)], { maxBuffer: 1 << 30 }).stdout);
}

// Random inputs as users type them, with the bytes that trip readers up.
let seed = 20261220;
const below = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};
const pieces = ['A', 'B', 'C', 'D', '', 'é', '\xff', '\x00', ' ', ',', '->', '-', '>', '→'];
const ends = ['\n', '\r\n', '\r'];
for (let n = 0; n < 300; ++n) {
  let s = below(10) === 0 ? '\xef\xbb\xbf' : '';
  for (let i = below(5); i > 0; --i) {
    for (let k = 1 + below(4); k > 0; --k) s += (k > 1 ? ',' : '') + pieces[below(6)];
    s += ends[below(10) === 0 ? 1 + below(2) : 0];
  }
  if (below(10) > 0) s += '\n';
  for (let i = below(8); i > 0; --i) {
    if (below(5) === 0) s += ' ';
    for (let k = 1 + below(5); k > 0; --k) s += pieces[below(pieces.length)];
    if (below(5) === 0) s += '  comment A -> B';
    s += ends[below(10) === 0 ? 1 + below(2) : 0];
  }
  check(`random ${n}`, Buffer.from(s, 'latin1'));
}

console.log(`${checked - failures} of ${checked} runs gave the native tool's bytes`);
process.exit(failures === 0 ? 0 : 1);
