// The page: the input (typed, an example, or a file's bytes), a worker that
// runs the engine on it after each change, and the result.
const $ = (id) => document.getElementById(id);
const text = $('text');
const exampleChoice = $('example');
const verdictBox = $('verdict');
const countsBox = $('counts');
const explanationBox = $('explanation');
const reportBox = $('report');
const downloadButton = $('download');
const derivationsBox = $('derivations');
const formsBox = $('normal-forms');

// What to show of long lists; the report and the download are always whole.
const SHOWN = 500;
const REPORT_SHOWN = 64 * 1024;

// The input's bytes: a file's or an example's as they are, until the text is
// edited; then the text in UTF-8.
let sourceBytes = null;
let sourceName = 'input';
let lastReport = null;

const workerUrl = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' }));
let worker = null;
let running = 0; // id of the run under way, 0 when idle
let nextId = 1;

function startWorker() {
  worker = new Worker(workerUrl);
  worker.onmessage = (event) => show(event.data);
}

function currentBytes() {
  return sourceBytes ?? new TextEncoder().encode(text.value);
}

// A new run replaces a stale one: the worker cannot be interrupted inside the
// engine, so it is ended and a fresh one started.
function analyse() {
  if (running !== 0) {
    worker.terminate();
    startWorker();
  }
  const id = nextId++;
  running = id;
  document.body.setAttribute('aria-busy', 'true');
  // Only a run that takes more than a moment says so, so that typing does
  // not make the verdict flicker.
  setTimeout(() => {
    if (running === id) {
      verdictBox.className = 'verdict busy';
      verdictBox.textContent = 'Working…';
    }
  }, 150);
  worker.postMessage({ id, bytes: currentBytes(), derivations: derivationsBox.checked,
    forms: formsBox.checked });
}

let debounce = 0;
function changed() {
  clearTimeout(debounce);
  debounce = setTimeout(analyse, 250);
}

// A byte string from the JSON: a string, or {"hex": ...} for bytes that are
// not UTF-8 (shown as \xNN escapes).
function named(value) {
  if (typeof value === 'string') return value;
  return value.hex.replace(/../g, (h) => '\\x' + h);
}
const set = (names) => '{' + names.map(named).join(',') + '}';

function element(tag, className, content) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (content !== undefined) e.textContent = content;
  return e;
}

function lineButton(line) {
  const b = element('button', 'line', 'line ' + line);
  b.type = 'button';
  b.addEventListener('click', () => selectLine(line));
  return b;
}

function selectLine(line) {
  const lines = text.value.split('\n');
  let start = 0;
  for (let i = 1; i < line && i <= lines.length; ++i) start += lines[i - 1].length + 1;
  const end = start + (lines[line - 1] ?? '').length;
  text.focus();
  text.setSelectionRange(start, end);
  const height = text.scrollHeight / Math.max(lines.length, 1);
  text.scrollTop = Math.max(0, (line - 3) * height);
}

function list(title, items, render) {
  if (items.length === 0) return;
  explanationBox.append(element('h2', '', title + ' (' + items.length + ')'));
  const ul = element('ul');
  for (const item of items.slice(0, SHOWN)) ul.append(render(item));
  if (items.length > SHOWN) {
    ul.append(element('li', 'more', '… ' + (items.length - SHOWN) +
      ' more; the command-line tool with --explain lists them all'));
  }
  explanationBox.append(ul);
}

function dependency(d) {
  return String(named(d.word).split('-')[0]) + '->' + named(d.rhs);
}

// The lossless-join verdict and its proof, in the words of --lossless
// --explain.
function showJoin(doc) {
  const j = doc.join;
  const schema = (n) => 'sub-schema ' + n;
  let why;
  if (j.by === 'uncovered') {
    why = named(j.name) + ' is in no sub-schema, so the join has no such column';
  } else if (j.by === 'not_all_held') {
    why = 'no sub-schema holds every name that no dependency has: ' + schema(j.sub_schema) +
      ' holds the most of them (' + j.left_out + '), but not ' + named(j.name) +
      ', which ' + schema(j.name_in) + ' holds';
  } else if (j.by === 'no_key') {
    why = "no sub-schema's closure holds every name";
  } else if (j.by === 'key_preserved') {
    why = schema(j.sub_schema) + ' is a key, and the decomposition preserves the dependencies';
  } else if (doc.lossless) {
    why = 'the chase makes the row of ' + schema(j.sub_schema) + " all a's in " +
      j.steps_count + (j.steps_count === 1 ? ' step' : ' steps');
  } else {
    why = "the chase ends with no row all a's";
  }
  const heading = element('h2', 'join ' + (doc.lossless ? 'yes' : 'no'),
    doc.lossless ? 'Lossless join' : 'Lossy join');
  explanationBox.append(heading, element('p', '', why));
  if (j.closure) {
    list('Closing the key, each dependency adds a name', j.closure, (d) => {
      const li = element('li');
      li.append(lineButton(d.line), ': ', element('code', '', dependency(d)));
      return li;
    });
  }
  if (j.steps) {
    list('Chase steps (row i holds a in the names of sub-schema i)', j.steps, (d) => {
      const li = element('li');
      li.append(lineButton(d.line), ': ', element('code', '', dependency(d)),
        ' — rows ' + d.rows[0] + ' and ' + d.rows[1] + ' agree on ' + set(d.lhs) +
        ', so they agree on ' + named(d.rhs));
      return li;
    });
  }
  if (j.counterexample) {
    list("A counterexample: it satisfies every dependency, and its projections join to " +
      "the row of a's, which it does not hold", j.counterexample, (row) => {
      let text = (row.sub_schemas.length === 1 ? 'sub-schema ' : 'sub-schemas ') +
        row.sub_schemas.join(',') +
        (row.a_but ? ': a in every name but ' + set(row.a_but) : ': a in ' + set(row.a));
      if (row.left_out) {
        text += ' and in the names of sub-schema ' + row.sub_schemas[0] +
          ' that no dependency has';
      }
      for (const [name, value] of row.b) text += ', b' + value + ' in ' + named(name);
      return element('li', '', text + ', a value of its own elsewhere');
    });
  }
}

// What to add, in the words of --repair: each sub-schema with the lost
// dependencies it keeps, checked by the tool before it is shown.
function showRepair(r) {
  const typo = (name) => named(name) + ' is in no sub-schema (probably mistyped)';
  if (r.add.length > 0) {
    const checked = r.lost_after === 0 ? 'with them nothing is lost'
      : 'with them only the ' + r.lost_after + ' below stay lost';
    list('What to change: add ' + r.add.length +
      (r.add.length === 1 ? ' sub-schema' : ' sub-schemas') + ' (checked: ' + checked +
      '; chosen greedily, so fewer may do)', r.add, (s) => {
      const li = element('li');
      li.append(element('code', '', set(s.sub_schema)), ', for ');
      s.keeps.forEach((d, i) => {
        if (i > 0) li.append('; ');
        li.append(lineButton(d.line), ': ', element('code', '', dependency(d)));
      });
      return li;
    });
  }
  list('Not repaired', r.not_repaired, (d) => {
    const li = element('li');
    li.append(lineButton(d.line), ': ', element('code', '', dependency(d)),
      ' — ' + typo(d.name_in_no_sub_schema));
    return li;
  });
  if (!r.join) return;
  let text;
  if (r.join.key) {
    text = 'To make the join lossless, add ' + set(r.join.key) + ', a key (checked: ' +
      (r.join.lossless ? 'the join is then lossless' : 'the join is still lossy') + ')';
  } else if (r.join.lossless) {
    text = 'With the sub-schemas above, the join is lossless too (checked)';
  } else {
    text = 'The join stays lossy: ' + typo(r.join.name_in_no_sub_schema);
  }
  explanationBox.append(element('p', '', text));
}

// The normal forms, in the words of --normal-forms: a row per schema with
// its keys, its form and a dependency that breaks the form above it.
function showForms(nf) {
  explanationBox.append(element('h2', '', 'Normal forms'));
  const table = element('table', 'forms');
  const head = element('tr');
  for (const h of ['', 'keys', 'normal form', 'why not higher']) head.append(element('th', '', h));
  table.append(head);
  const row = (label, s) => {
    const tr = element('tr');
    tr.append(element('td', '', label));
    if (!s.analysed) {
      tr.append(element('td', '', ''), element('td', '', 'not analysed'),
        element('td', '', s.reason + ': ' + s.names_of_dependencies + ' names of dependencies'));
      return tr;
    }
    let keys = s.keys.map(set).join(', ');
    if (!s.keys_complete || s.keys.length < s.key_count) keys += ' …';
    tr.append(element('td', '', keys), element('td', '', s.normal_form || 'not decided'));
    const w = s.witnesses[0];
    let why = '';
    if (w) {
      const d = w.dependency;
      why = set(d.lhs).slice(1, -1) + '->' + named(d.rhs) + ' breaks ' + w.breaks + ': ' +
        set(d.lhs) + (w.key ? ' is part of the key ' + set(w.key) : ' is no superkey') +
        ' (its closure here is ' + set(w.closure) + ')' +
        (w.breaks !== 'BCNF' ? ', and ' + named(d.rhs) + ' is in no key' : '');
    }
    tr.append(element('td', '', why));
    return tr;
  };
  table.append(row('the relation', nf.relation));
  for (const s of nf.sub_schemas.slice(0, SHOWN)) table.append(row('sub-schema ' + s.sub_schema, s));
  explanationBox.append(table);
  if (nf.sub_schemas.length > SHOWN) {
    explanationBox.append(element('p', 'more', '… ' + (nf.sub_schemas.length - SHOWN) +
      ' more; the command-line tool with --normal-forms lists them all'));
  }
}

let shownResults = 0;

function show(result) {
  if (result.id !== running) return;
  running = 0;
  document.body.dataset.results = String(++shownResults);
  document.body.removeAttribute('aria-busy');
  explanationBox.replaceChildren();
  if (result.verdict < 0) {
    verdictBox.className = 'verdict';
    verdictBox.textContent = 'The input is too large for this page';
    countsBox.textContent = '';
    reportBox.textContent = '';
    downloadButton.disabled = true;
    return;
  }
  const doc = JSON.parse(result.json);
  lastReport = result.report;
  downloadButton.disabled = false;
  verdictBox.className = 'verdict ' + (doc.preserving ? 'yes' : 'no');
  verdictBox.replaceChildren(doc.verdict, element('small', '', doc.preserving
    ? 'the decomposition preserves every dependency'
    : 'the decomposition does not preserve every dependency'));
  countsBox.textContent = doc.sub_schemas + ' sub-schemas, ' + doc.dependencies +
    ' dependencies, ' + doc.lost_count + ' lost';
  list('Warnings', doc.warnings, (w) => {
    const li = element('li');
    li.append(lineButton(w.line), ': ', element('span', 'warning', w.message),
      ' ', element('code', '', named(w.text)));
    if (w.did_you_mean !== undefined) {
      li.append(' — did you mean ', element('code', '', named(w.did_you_mean)), '?');
    }
    if (w.count !== undefined) {
      li.append(' — ' + w.count + ' times: lines ' + w.lines.join(', ') +
        (w.count > w.lines.length ? ', …' : ''));
    }
    return li;
  });
  list('Lost dependencies', doc.lost, (d) => {
    const li = element('li');
    li.append(lineButton(d.line), ': ', element('code', '', dependency(d)),
      ' — growing ' + set(d.lhs) + ' through the sub-schemas reaches ');
    // A large set that holds another lost dependency's: that one's line,
    // and the names it adds.
    if (d.plus_reached_of_line !== undefined) {
      li.append('what ', lineButton(d.plus_reached_of_line), ' reaches' +
        (d.reached.length > 0 ? ', and ' + set(d.reached) : ''));
    } else {
      li.append(set(d.reached));
    }
    li.append(', without ' + named(d.rhs));
    return li;
  });
  if (doc.derivations) {
    list('Kept dependencies', doc.derivations, (d) => {
      const li = element('li');
      li.append(lineButton(d.line), ': ', element('code', '', dependency(d)));
      if (d.kept_by === 'left_side') {
        li.append(' — ' + named(d.rhs) + ' is in its left side');
      } else if (d.kept_by === 'sub_schema') {
        li.append(' — inside sub-schema ' + d.sub_schema + ' (line ' + d.sub_schema + ')');
      } else {
        const ol = element('ol');
        for (const s of d.steps) {
          if (s.as_for) {
            const li = element('li', '', 'as for ');
            li.append(element('code', '', dependency(s.as_for)), ' (',
              lineButton(s.as_for.line), ') above: ' + set(s.part) + ' adds ' + set(s.adds));
            ol.append(li);
            continue;
          }
          const li = element('li', '', 'sub-schema ' + s.sub_schema + ': closing ' +
            set(s.part) + ' adds ' + set(s.adds) + (s.by.length > 0 ? ', by ' : ''));
          s.by.forEach((b, k) => {
            if (k > 0) li.append('; ');
            li.append(element('code', '', dependency(b)), ' (', lineButton(b.line), ')');
          });
          ol.append(li);
        }
        li.append(ol);
      }
      return li;
    });
  }
  if (doc.join) showJoin(doc);
  if (doc.normal_forms) showForms(doc.normal_forms);
  if (doc.repair) showRepair(doc.repair);
  // A long report is shown in part (laying out 10^5 lines would hold up the
  // page); the download always has all of it.
  const shown = result.report.subarray(0, REPORT_SHOWN);
  let report = new TextDecoder().decode(shown);
  if (shown.length < result.report.length) {
    report = report.slice(0, report.lastIndexOf('\n') + 1) +
      '… (' + result.report.length + ' bytes in all: download the report)';
  }
  reportBox.textContent = report;
}


// Laying out a text area of megabytes holds up the page for seconds, so a
// large file is shown in part, read-only, until asked for in full.
const EDITABLE = 1 << 20;

function load(bytes, name) {
  sourceBytes = bytes;
  sourceName = name;
  const whole = bytes.length <= EDITABLE;
  const shown = new TextDecoder().decode(whole ? bytes : bytes.subarray(0, 64 * 1024));
  text.value = whole ? shown : shown.slice(0, shown.lastIndexOf('\n') + 1);
  text.readOnly = !whole;
  $('partial').hidden = whole;
  $('partial-size').textContent = String(bytes.length);
  analyse();
}

$('edit-whole').addEventListener('click', () => {
  text.value = new TextDecoder().decode(sourceBytes);
  text.readOnly = false;
  $('partial').hidden = true;
  text.focus();
});

const latin1 = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));

for (const [i, e] of EXAMPLES.entries()) {
  const option = element('option', '', e.name);
  option.value = String(i);
  exampleChoice.append(option);
}
exampleChoice.addEventListener('change', () => {
  const e = EXAMPLES[Number(exampleChoice.value)];
  load(latin1(e.text), e.name);
});

const ownInput = element('option', '', '(your input)');
ownInput.value = '';
ownInput.hidden = true;
exampleChoice.append(ownInput);

text.addEventListener('input', () => {
  sourceBytes = null;
  exampleChoice.value = '';
  changed();
});
derivationsBox.addEventListener('change', analyse);
formsBox.addEventListener('change', analyse);

async function openFile(file) {
  exampleChoice.value = '';
  load(new Uint8Array(await file.arrayBuffer()), file.name.replace(/\.[^.]*$/, ''));
}
$('file').addEventListener('change', (event) => {
  if (event.target.files.length > 0) openFile(event.target.files[0]);
});
$('open').addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    $('file').click();
  }
});
text.addEventListener('dragover', (event) => {
  event.preventDefault();
  text.classList.add('dropping');
});
text.addEventListener('dragleave', () => text.classList.remove('dropping'));
text.addEventListener('drop', (event) => {
  event.preventDefault();
  text.classList.remove('dropping');
  if (event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
});

downloadButton.addEventListener('click', () => {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([lastReport], { type: 'application/octet-stream' }));
  a.download = sourceName + '.report';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
});

startWorker();
load(latin1(EXAMPLES[0].text), EXAMPLES[0].name);
