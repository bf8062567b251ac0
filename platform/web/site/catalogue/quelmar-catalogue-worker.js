// The catalogue page's worker: one run of the engine (quelmar-batch's
// command line compiled to WebAssembly) on a File, its output written to
// the origin-private storage as it is made, under quelmar-runs/RUN/.
// Threads where the page is cross-origin isolated, one thread elsewhere.
// Messages to the page: {kind: "progress", read, rows, written} now and
// then, and {kind: "end", status, message, stored} once (stored: the
// storage file holding the output, null when the run failed, in which case
// nothing of the run is left in the storage).
"use strict";

const VARIANT = self.crossOriginIsolated ? "threads" : "one-thread";
const RUNS = "quelmar-runs";
const ENGINE = new URL(`quelmar-catalogue-${VARIANT}.js`, self.location.href).href;
importScripts(ENGINE);

// The engine's module, compiled and instantiated ahead of the run.
let engine = null;
let message = null;
const lines = [];
const shown = {read: 0, rows: 0, lines: 0, written: 0, at: 0};
let countLines = false;  // a text output: its lines are counted as they go

function post(force) {
  const now = performance.now();
  if (!force && now - shown.at < 100) return;
  shown.at = now;
  postMessage({kind: "progress", read: shown.read, rows: shown.rows, lines: shown.lines,
               written: shown.written});
}

function starting() {
  if (!engine) {
    engine = QuelmarCatalogue({
      mainScriptUrlOrBlob: ENGINE,  // what the engine's threads load
      print: (line) => lines.push(line),
      printErr: (line) => lines.push(line),
      onInputRead: (end) => {
        shown.read = Math.max(shown.read, end);
        post(false);
      },
      onOutputWritten: (bytes, view) => {
        shown.written += bytes;
        if (countLines) {
          for (let at = view.indexOf(10); at >= 0; at = view.indexOf(10, at + 1)) ++shown.lines;
        }
        const rows = engine.module ? engine.module._quelmar_rows_so_far() : -1;
        if (rows >= 0) shown.rows = rows;
        post(false);
      },
    }).then((module) => {
      engine.module = module;
      return module;
    });
  }
  return engine;
}

async function run({file, args, output, id}) {
  const runs = await (await navigator.storage.getDirectory()).getDirectoryHandle(RUNS,
                                                                                 {create: true});
  const folder = await runs.getDirectoryHandle(id, {create: true});
  // Two files: the output and, for a .fits.gz, its expanded copy.
  const backings = [];
  for (const name of ["0", "1"]) {
    const handle = await (await folder.getFileHandle(name, {create: true})).createSyncAccessHandle();
    backings.push({handle, name});
  }
  const module = await starting();
  countLines = /\.(csv|tsv|ecsv)$/i.test(output);
  let status = 1;
  let kept = null;
  try {
    module.quelmarMount(file, backings);
    post(true);
    status = module.callMain(args.concat(["-o", "/out/" + output, "--", file.name]));
    if (status === 0) {
      module.quelmarFlush();
      kept = module.quelmarBackingOf("/out/" + output);
    }
  } catch (error) {
    status = typeof error.status === "number" ? error.status : 1;
    lines.push(`quelmar-batch: ${error.message || error}`);
  } finally {
    for (const backing of backings) {
      backing.handle.flush();
      backing.handle.close();
    }
  }
  if (status === 0 && !kept) {
    status = 1;
    lines.push(`quelmar-batch: the output ${output} was not written`);
  }
  for (const backing of backings) {
    if (backing !== kept) await folder.removeEntry(backing.name);
  }
  if (!kept) await runs.removeEntry(id, {recursive: true});
  post(true);
  const last = lines.filter((line) => line.startsWith("quelmar-batch: ")).pop() ||
               lines.pop() || "quelmar-batch: the run stopped";
  postMessage({kind: "end", status, message: last.replace(/^quelmar-batch: /, ""),
               stored: kept ? kept.name : null});
}

self.onmessage = (event) => {
  if (event.data.kind === "warm") {
    starting().then(() => postMessage({kind: "ready", variant: VARIANT}),
                    (error) => postMessage({kind: "broken", message: String(error)}));
  } else if (event.data.kind === "run") {
    run(event.data).catch((error) => postMessage({kind: "end", status: 1, stored: null,
                                                  message: String(error.message || error)}));
  }
};
