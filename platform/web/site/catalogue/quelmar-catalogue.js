// The catalogue page: a dropped or chosen file handed to the worker
// (quelmar-catalogue-worker.js) with quelmar-batch's options, its progress,
// Cancel, and at the end quelmar-batch's summary line and the output saved
// under the name quelmar-batch's README gives it; on a failure its message,
// nothing saved and nothing left in the browser's storage.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const RUNS = "quelmar-runs";
  const ROLES = ["u", "g", "r", "i", "du", "dg", "dr", "di"];
  // A file name's endings and the formats they mean (quelmar-batch's own).
  const ENDINGS = {".csv": "csv", ".tsv": "tsv", ".tab": "tsv", ".ecsv": "ecsv", ".vot": "votable",
                   ".votable": "votable", ".fits": "fits", ".fit": "fits", ".fts": "fits"};
  const OWN_ENDING = {csv: ".csv", tsv: ".tsv", ecsv: ".ecsv", votable: ".vot", fits: ".fits"};

  let worker = null;
  let ready = null;       // the worker's engine, loading or loaded
  let current = null;     // the run going on: {id, output, size, started, timer}
  let kept = null;        // the last output: {id, url}

  // STEM-ubvri.EXT as quelmar-batch's README names an output: the input's
  // own ending (or the chosen format's), .gz kept for gzip text; FITS plain.
  function outputName(name, format) {
    let base = name;
    const gzip = /\.gz$/i.test(base);
    if (gzip) base = base.slice(0, -3);
    const dot = base.lastIndexOf(".");
    const ending = dot > 0 ? base.slice(dot).toLowerCase() : "";
    const implied = ENDINGS[ending];
    const stem = implied ? base.slice(0, dot) : base;
    const chosen = format || implied || "csv";
    const written = implied === chosen ? base.slice(dot) : OWN_ENDING[chosen];
    return `${stem}-ubvri${written}${gzip && chosen !== "fits" ? ".gz" : ""}`;
  }

  function commandLine() {
    const args = [];
    if ($("format").value) args.push("--format", $("format").value);
    if ($("delimiter").value) args.push("--delimiter", $("delimiter").value);
    for (const role of ROLES) {
      const name = $(`col-${role}`).value.trim();
      if (name) args.push(`--${role}`, name);
    }
    return args;
  }

  async function runs() {
    return (await navigator.storage.getDirectory()).getDirectoryHandle(RUNS, {create: true});
  }

  // Removes a run's folder, waiting while a stopped worker still holds its
  // files (for at most a few seconds).
  async function removeRun(id) {
    const folder = await runs();
    for (let attempt = 0; attempt < 50; ++attempt) {
      try {
        await folder.removeEntry(id, {recursive: true});
        return;
      } catch (error) {
        if (error.name === "NotFoundError") return;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  }

  async function forgetKept() {
    if (!kept) return;
    URL.revokeObjectURL(kept.url);
    const id = kept.id;
    kept = null;
    $("saving").hidden = true;
    await removeRun(id);
  }

  function newWorker() {
    worker = new Worker("quelmar-catalogue-worker.js");
    ready = new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        if (event.data.kind === "ready") resolve(event.data.variant);
        else if (event.data.kind === "broken") reject(new Error(event.data.message));
      };
      worker.onerror = (event) => reject(new Error(event.message || "the engine did not load"));
    });
    ready.catch(() => {});
    worker.postMessage({kind: "warm"});
  }

  function say(text, failed) {
    $("summary").textContent = text;
    $("summary").classList.toggle("failed", failed);
  }

  function showProgress(read, rows, lines) {
    if (!current) return;
    const seconds = (performance.now() - current.started) / 1000;
    $("read").max = Math.max(current.size, 1);
    $("read").value = Math.min(read, current.size);
    const parts = [`${read.toLocaleString("en")} of ${current.size.toLocaleString("en")} bytes`];
    if (rows > 0) parts.push(`${rows.toLocaleString("en")} rows`);
    else if (lines > 0) parts.push(`${lines.toLocaleString("en")} lines written`);
    parts.push(`${seconds.toFixed(1)} s`);
    $("figures").textContent = parts.join(", ");
  }

  async function finish(data) {
    const run = current;
    current = null;
    clearInterval(run.timer);
    $("running").hidden = true;
    $("choose").inert = false;
    if (data.status !== 0 || !data.stored) {
      say(data.message, true);
      performance.mark("quelmar-catalogue-failed");
      newWorker();
      return;
    }
    const folder = await (await runs()).getDirectoryHandle(run.id);
    const file = await (await folder.getFileHandle(data.stored)).getFile();
    kept = {id: run.id, url: URL.createObjectURL(file), file, name: run.output};
    say(data.message, false);
    const link = $("download");
    link.href = kept.url;
    link.download = run.output;
    link.textContent = `Save ${run.output}`;
    $("save-as").hidden = !("showSaveFilePicker" in window);
    $("saving").hidden = false;
    performance.mark("quelmar-catalogue-done");
    link.click();
    newWorker();
  }

  async function start(file) {
    if (current || !file) return;
    await forgetKept();
    const id = `run-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
    const output = outputName(file.name, $("format").value);
    performance.mark("quelmar-catalogue-start");
    current = {id, output, size: file.size, started: performance.now(), timer: 0, read: 0};
    say("", false);
    $("running").hidden = false;
    $("choose").inert = true;
    showProgress(0, 0);
    current.timer = setInterval(
        () => current && showProgress(current.read, current.rows, current.lines), 250);
    try {
      await ready;
    } catch (error) {
      clearInterval(current.timer);
      current = null;
      $("running").hidden = true;
      $("choose").inert = false;
      say(`The engine could not start: ${error.message}. Reload the page.`, true);
      newWorker();
      return;
    }
    if (!current || current.id !== id) return;  // cancelled meanwhile
    worker.onmessage = (event) => {
      const data = event.data;
      if (!current || current.id !== id) return;
      if (data.kind === "progress") {
        if (data.read > 0 && !current.read) performance.mark("quelmar-catalogue-first-read");
        current.read = data.read;
        current.rows = data.rows;
        current.lines = data.lines;
        showProgress(data.read, data.rows, data.lines);
      } else if (data.kind === "end") {
        finish(data);
      }
    };
    worker.postMessage({kind: "run", file, args: commandLine(), output, id});
  }

  async function cancel() {
    if (!current) return;
    const run = current;
    current = null;
    clearInterval(run.timer);
    worker.terminate();
    await removeRun(run.id);
    $("running").hidden = true;
    $("choose").inert = false;
    say("Cancelled: nothing was written.", false);
    performance.mark("quelmar-catalogue-cancelled");
    newWorker();
  }

  async function saveAs() {
    if (!kept) return;
    try {
      const handle = await window.showSaveFilePicker({suggestedName: kept.name});
      await kept.file.stream().pipeTo(await handle.createWritable());
    } catch (error) {
      if (error.name !== "AbortError") say(`Not saved: ${error.message}`, true);
    }
  }

  // What earlier visits left (a closed tab's output, a run cut off).
  async function clearEarlierRuns() {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry(RUNS, {recursive: true}).catch(() => {});
  }

  function init() {
    if ("serviceWorker" in navigator) {
      // Kept for offline use once the site's worker runs: this page and
      // the engine it runs here.
      const variant = window.crossOriginIsolated ? "threads" : "one-thread";
      navigator.serviceWorker.register("quelmar-offline.js").catch(() => {});
      navigator.serviceWorker.ready.then((registration) => registration.active.postMessage(
          {kind: "keep-catalogue", variant})).catch(() => {});
    }
    if (!navigator.storage || !navigator.storage.getDirectory || !window.Worker) {
      say("This browser cannot run catalogues here: it has no origin-private file system.", true);
      $("choose").inert = true;
      return;
    }
    const cleared = clearEarlierRuns();
    cleared.then(newWorker);
    const chosen = (file) => cleared.then(() => start(file));
    $("file").addEventListener("change", () => {
      chosen($("file").files[0]);
      $("file").value = "";
    });
    const drop = $("drop");
    for (const name of ["dragenter", "dragover"]) {
      drop.addEventListener(name, (event) => {
        event.preventDefault();
        drop.classList.add("over");
      });
    }
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("over");
      const files = event.dataTransfer && event.dataTransfer.files;
      if (files && files.length) chosen(files[0]);
    });
    // A file dropped beside the zone is not opened by the browser instead.
    window.addEventListener("dragover", (event) => event.preventDefault());
    window.addEventListener("drop", (event) => event.preventDefault());
    $("cancel").addEventListener("click", cancel);
    $("save-as").addEventListener("click", saveAs);
  }

  // For the page's tests and the density panels drawn from a run's counts.
  window.quelmarCatalogue = {outputName, commandLine};
  init();
})();
