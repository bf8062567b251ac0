// Starts Quelmar's page: loads quelmar.js (the program compiled to
// WebAssembly) when this browser and this way of opening the page can run
// it, and otherwise, or when loading fails, says what went wrong and what
// to do instead of "Starting Quelmar..." for ever.
"use strict";

(function () {
  const page = document.getElementById("quelmar");

  function fail(...parts) {
    const message = document.createElement("p");
    message.className = "failed";
    message.setAttribute("role", "alert");
    for (const part of parts) {
      if (typeof part === "string") {
        message.append(part);
      } else {
        const code = document.createElement("code");
        code.textContent = part.code;
        message.append(code);
      }
    }
    page.replaceChildren(message);
  }

  if (location.protocol === "file:") {
    fail("Quelmar cannot start from a file opened in the browser: the page must come from a " +
         "web server. Serve this folder with one, for example ", {code: "python3 -m http.server"},
         " in the folder, and open ", {code: "http://localhost:8000/"}, ".");
    return;
  }
  if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function") {
    fail("This browser cannot run WebAssembly, which Quelmar needs. Open the page in a " +
         "current Firefox, Chromium, Edge or Safari (with WebAssembly allowed).");
    return;
  }
  // The site kept for offline use after this visit (and installable as an
  // app); a browser that refuses it still runs the page.
  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("quelmar-offline.js").catch(() => {});
  }
  const cannotLoad = (what) =>
    fail("Quelmar could not start: " + what + ". Reload the page; if this happens again, " +
         "the site is missing quelmar.js or quelmar.wasm.");
  // Read by quelmar.js: a failure to fetch or compile quelmar.wasm aborts,
  // in Emscripten's words; the page says which file and what to do.
  window.Module = {
    onAbort: (reason) => {
      const said = String(reason || "");
      if (/fetching of the wasm failed|wasm validation|CompileError/.test(said)) {
        fail("Quelmar could not start: its program file, ", {code: "quelmar.wasm"},
             ", could not be loaded from the server (missing or damaged). Copy the whole " +
             "site folder to the server again, quelmar.wasm beside index.html, and reload.");
      } else {
        cannotLoad(said || "the program stopped");
      }
    },
  };
  const script = document.createElement("script");
  script.src = "quelmar.js";
  script.onerror = () => cannotLoad("quelmar.js did not load");
  document.head.append(script);
})();
