// The page in headless Chromium, opened from file://: the textbook example on
// first look, a pasted input's verdict and lost dependency, every example and
// its downloaded report byte for byte against the native tool's, a warning
// that points at its line, a stale run replaced by a new one, a 10^5-
// dependency input that leaves the page responsive, and phone width. Leaves
// screenshots beside the page.
//
// usage: node page_test.mjs PAGE_HTML NATIVE_TOOL EXAMPLES_DIR
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [pageHtml, tool, examplesDir] = process.argv.slice(2);
const out = dirname(resolve(pageHtml));
const dir = mkdtempSync(join(tmpdir(), 'fdpreserve-page-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));

function nativeReport(bytes) {
  writeFileSync(join(dir, 'in'), bytes);
  const run = spawnSync(tool, [join(dir, 'in'), join(dir, 'out')]);
  if (run.status !== 0) throw new Error(`native run failed: ${run.stderr}`);
  return readFileSync(join(dir, 'out'));
}

let failures = 0;
let passed = 0;
async function step(name, body) {
  try {
    await body();
    ++passed;
  } catch (error) {
    ++failures;
    console.log(`FAIL ${name}: ${error.message}`);
  }
}
function expect(ok, what) {
  if (!ok) throw new Error(what);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  // A local, trusted page; containers (CI, root) refuse Chromium's sandbox.
  args: process.getuid?.() === 0 || process.env.CI ? ['--no-sandbox'] : [],
});
const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
const page = await context.newPage();
const errors = [];
page.on('pageerror', (e) => errors.push(e.message));
page.on('request', (r) => {
  if (!/^(file|blob|data):/.test(r.url())) errors.push(`network request: ${r.url()}`);
});

// The number of results the page has shown.
const shown = () => page.evaluate(() => Number(document.body.dataset.results ?? 0));
let seen = 0;

// Waits for a result newer than the last one seen, and for the page to be
// idle; returns the verdict text.
async function result() {
  await page.waitForFunction((last) => Number(document.body.dataset.results ?? 0) > last &&
    !document.body.hasAttribute('aria-busy'), seen, { timeout: 60000 });
  seen = await shown();
  return (await page.textContent('#verdict')).trim();
}

// Types the input as a user would paste it: one input event.
async function paste(text) {
  await page.evaluate((value) => {
    const t = document.getElementById('text');
    t.value = value;
    t.dispatchEvent(new Event('input'));
  }, text);
}

await page.goto(pathToFileURL(resolve(pageHtml)).href);

await step('opens with the textbook example and its report', async () => {
  expect((await result()).startsWith('fuggosegorzo'), 'no verdict');
  const report = await page.textContent('#report');
  const want = nativeReport(readFileSync(join(examplesDir, 'textbook.txt'))).toString();
  expect(report === want, `report ${JSON.stringify(report)}`);
});

await step('a pasted input: the verdict and the lost dependency', async () => {
  await paste('A,B\nA,C\n\nA->B\nB->C\n');
  expect((await result()).startsWith('nem fuggosegorzo'), 'verdict');
  const lost = await page.textContent('#explanation');
  expect(/Lost dependencies \(1\)/.test(lost) && lost.includes('line 5') && lost.includes('B->C'),
    `explanation: ${lost}`);
  expect(lost.includes('Lossless join') && lost.includes('rows 2 and 1 agree on {A}'),
    `join: ${lost}`);
  expect(/What to change: add 1 sub-schema .*\{B,C\}, for line 5/.test(lost),
    `repair: ${lost}`);

  await page.screenshot({ path: join(out, 'screenshot.png'), fullPage: true });
});

await step('a large reached set is shown as another line\'s and what it adds', async () => {
  const links = [...Array(20).keys()];
  await paste(links.map((i) => `A${i},A${i + 1}\n`).join('') + '\n' +
    links.map((i) => `A${i}->A${i + 1}\n`).join('') +
    links.reverse().map((i) => `A${i}->B${i}\n`).join(''));
  expect((await result()).startsWith('nem fuggosegorzo'), 'verdict');
  const lost = await page.textContent('#explanation');
  expect(lost.includes('reaches what line 60 reaches, and {A0}, without B0'),
    `explanation: ${lost}`);
});

const examples = readdirSync(examplesDir).filter((n) => n.endsWith('.txt')).sort();
for (const name of examples) {
  await step(`example ${name}: report and download`, async () => {
    const label = name.replace(/\.txt$/, '');
    await page.selectOption('#example', { label });
    await result();
    const want = nativeReport(readFileSync(join(examplesDir, name)));
    expect((await page.textContent('#report')) === want.toString(), 'shown report');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    const got = readFileSync(await download.path());
    expect(got.equals(want), 'downloaded bytes differ');
    expect(download.suggestedFilename() === `${label}.report`, download.suggestedFilename());
  });
}

await step('pasted UTF-8 text: the download is the native report of its bytes', async () => {
  const typed = 'Név,Cím\nCím,Irányítószám\n\nNév->Cím\nCím->Irányítószám  ← megjegyzés\n';
  await paste(typed);
  await result();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  expect(readFileSync(await download.path()).equals(nativeReport(Buffer.from(typed, 'utf8'))),
    'downloaded bytes differ');
});

await step('a dropped file is read as bytes', async () => {
  const dropped = await page.evaluateHandle(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array([0x41, 0x2c, 0xff, 0x0a, 0x0a, 0xff, 0x2d, 0x3e, 0x41, 0x0a])],
      'dropped.txt'));
    return transfer;
  });
  await page.dispatchEvent('#text', 'drop', { dataTransfer: dropped });
  await result();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  expect(readFileSync(await download.path()).equals(
    nativeReport(Buffer.from([0x41, 0x2c, 0xff, 0x0a, 0x0a, 0xff, 0x2d, 0x3e, 0x41, 0x0a]))),
  'downloaded bytes differ');
  expect(download.suggestedFilename() === 'dropped.report', download.suggestedFilename());
});

await step('a warning points at its line', async () => {
  await paste('A,B\n\nA -> B\nA->B\n');
  await result();
  const warning = page.locator('#explanation li', { hasText: 'only the first word' });
  expect(await warning.count() === 1, 'no warning');
  await warning.locator('button.line').click();
  const selected = await page.evaluate(() => {
    const t = document.getElementById('text');
    return t.value.slice(t.selectionStart, t.selectionEnd);
  });
  expect(selected === 'A -> B', `selected ${JSON.stringify(selected)}`);
});

await step('normal forms on request', async () => {
  await paste('A,B\nA,C\n\nA->B\nB->C\n');
  await result();
  expect(!(await page.textContent('#explanation')).includes('Normal forms'), 'shown unasked');
  await page.check('#normal-forms');
  await result();
  const text = await page.textContent('#explanation');
  expect(text.includes('Normal forms') &&
    text.includes('B->C breaks 3NF: {B} is no superkey (its closure here is {B,C}), and C is in no key'),
    `normal forms: ${text}`);
  await page.uncheck('#normal-forms');
  await result();
});

await step('derivations on request', async () => {
  await page.selectOption('#example', { label: 'university' });
  await result();
  await page.check('#derivations');
  await result();
  const text = await page.textContent('#explanation');
  expect(text.includes('closing {CourseId} adds {Lecturer}'), text);
  // Along a path, a derivation ends by referring to the one before.
  const links = [...Array(8).keys()];
  await paste(links.map((i) => `A${i},A${i + 1},B${i}\n`).join('') + '\n' +
    links.map((i) => `A${i}->A${i + 1}\n`).join('') +
    links.slice(2).map((j) => `A${j}->A0\n`).join('') + 'A8->A0\n');
  await result();
  const path = await page.textContent('#explanation');
  expect(path.includes('as for A7->A0 (line 23) above: {A7} adds {A0}'), path);
  await page.uncheck('#derivations');
  await result();
});

const big = ['A0,A1'];
for (let i = 1; i < 100000; ++i) big.push(`A${i},A${i + 1}`);
big.push('');
for (let i = 0; i < 100000; ++i) big.push(`A${i}->A${i + 1}`);
big.push(`A${100000}->A0`);
const bigText = big.join('\n') + '\n';

await step('a new edit replaces a stale run', async () => {
  writeFileSync(join(dir, 'stale.txt'), bigText);
  await page.setInputFiles('#file', join(dir, 'stale.txt'));
  await page.waitForFunction(() => document.body.hasAttribute('aria-busy') ||
    document.getElementById('partial').hidden === false);
  await page.selectOption('#example', { label: 'lost' });
  expect((await result()).startsWith('nem fuggosegorzo'), 'verdict');
  expect((await page.textContent('#counts')).includes('2 dependencies'), 'counts of the stale run');
  expect(!(await page.isVisible('#partial')), 'still partial');
});

await step('10^5 dependencies answer without blocking the page', async () => {
  await page.evaluate(() => {
    window.beats = 0;
    window.longest = 0;
    let last = performance.now();
    const beat = () => {
      const now = performance.now();
      window.longest = Math.max(window.longest, now - last);
      last = now;
      ++window.beats;
      if (!window.stopBeat) setTimeout(beat, 10);
    };
    beat();
  });
  const started = Date.now();
  writeFileSync(join(dir, 'big.txt'), bigText);
  await page.setInputFiles('#file', join(dir, 'big.txt'));
  const verdict = await result();
  const want = nativeReport(Buffer.from(bigText));
  expect(verdict.startsWith(want.toString().trimEnd().split('\n').pop()), `verdict ${verdict}`);
  const seconds = (Date.now() - started) / 1000;
  const { beats, longest } = await page.evaluate(() => {
    window.stopBeat = true;
    return { beats: window.beats, longest: window.longest };
  });
  console.log(`10^5 dependencies: ${seconds.toFixed(2)} s, page timer at most ${longest.toFixed(0)} ms apart`);
  // The run itself may take a while; the page's own timers keep firing.
  expect(longest < 500, `the page stalled for ${longest.toFixed(0)} ms`);
  expect(await page.isVisible('#partial'), 'shown whole');
  expect(beats > 3, 'no timer fired');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  expect(readFileSync(await download.path()).equals(want), 'downloaded bytes differ');
  expect((await page.textContent('#report')).startsWith(want.subarray(0, 1000).toString()),
    'shown report');
});

await step('usable without a mouse', async () => {
  await page.selectOption('#example', { label: 'textbook' });
  await result();
  await page.focus('#example');
  await page.keyboard.press('ArrowDown');
  expect((await result()).length > 0, 'no result');
  const picked = await page.$eval('#example', (e) => e.selectedOptions[0].textContent);
  expect(picked !== 'textbook', 'the arrow key chose nothing');
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => document.activeElement.id) === 'open', 'open file not reachable');
  // Enter on "Open file" clicks the file input (what the browser then shows
  // is its own affair).
  await page.evaluate(() => {
    window.fileClicks = 0;
    document.getElementById('file').addEventListener('click', (event) => {
      event.preventDefault();
      ++window.fileClicks;
    });
  });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.fileClicks === 1, null, { timeout: 5000 });
});

await step('phone screen: the verdict in the first screen', async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.selectOption('#example', { label: 'lost' });
  await result();
  await page.evaluate(() => window.scrollTo(0, 0));
  // The verdict and the lost dependency, not only the input, on the first
  // screen.
  const bottom = await page.$eval('#explanation li', (e) => e.getBoundingClientRect().bottom);
  expect(bottom <= 844, `the lost dependency ends at y = ${bottom}`);
  // The tab stops after the example: Open file, then the text, never the
  // hidden file input.
  await page.focus('#example');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  const second = await page.evaluate(() => document.activeElement.id);
  expect(second === 'text', `second stop: ${second}`);
});

await step('phone width, dark scheme', async () => {
  await page.setViewportSize({ width: 375, height: 800 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.selectOption('#example', { label: 'lost' });
  await result();
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  expect(wide <= 375, `page is ${wide} px wide`);
  await page.screenshot({ path: join(out, 'screenshot-phone-dark.png'), fullPage: true });
});

await step('no page errors and no network', async () => {
  expect(errors.length === 0, errors.join('; '));
});

await browser.close();
console.log(`${passed} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
