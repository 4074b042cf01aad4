// The analysis, off the page's thread. Appended to the engine's glue
// (createEngine) by build.mjs. A message {id, bytes, derivations, forms} is
// answered by {id, verdict, report, json}: verdict 1, 0, or -1 for an input
// too large; report the report's bytes; json the explanation.
'use strict';
const engine = createEngine();

onmessage = async (event) => {
  const { id, bytes, derivations, forms } = event.data;
  const m = await engine;
  const at = m._malloc(Math.max(bytes.length, 1));
  m.HEAPU8.set(bytes, at);
  const verdict = m._fdp_analyse(at, bytes.length, (derivations ? 1 : 0) | (forms ? 2 : 0));
  m._free(at);
  const reportAt = m._fdp_report();
  const report = m.HEAPU8.slice(reportAt, reportAt + m._fdp_report_size());
  const jsonAt = m._fdp_explanation();
  const json = new TextDecoder().decode(
    m.HEAPU8.subarray(jsonAt, jsonAt + m._fdp_explanation_size()));
  postMessage({ id, verdict, report, json }, [report.buffer]);
};
