#include "tests/standin/pages.h"

namespace vostrel::standin {

// A page of the hosted application that uses the page bridge the way a
// hostile or careless page could, and reports what it got to "/__report"
// (with "page": "/bridge" and its "mode").
//   mode=check  the commands a test asks about, a same-origin frame's view
//               of the call API, and calls no program could read
//   mode=race   one call, then at once the window to `to` (and one more
//               call while the page is being left)
//   mode=flood  `n` calls at once, and one more after they all settled
std::string bridge_page()
{
    return R"html(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Bridge · Vostrel</title></head>
<body>
<h1>Bridge</h1>
<script>
(async () => {
  const params = new URLSearchParams(location.search);
  const mode = params.get("mode") || "check";
  const report = (seen) => fetch("/__report", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify(Object.assign({ page: location.pathname, mode }, seen)) });
  const invoke = window.__VOSTREL_INVOKE__;
  const settle = async (...call) => {
    try { return { ok: await invoke(...call) }; } catch (e) { return { error: String(e) }; }
  };
  if (mode === "check") {
    const results = {};
    for (const command of (params.get("commands") || "").split(",").filter(Boolean))
      results[command] = await settle(command, {});
    const frame = document.createElement("iframe");
    frame.src = "/sign-in";
    const loaded = new Promise((done) => { frame.onload = done; });
    document.body.append(frame);
    await loaded;
    const cyclic = {};
    cyclic.self = cyclic;
    let deep = [];
    for (let i = 0; i < 100000; i++) deep = [deep];
    const hostile = {
      cyclic: await settle("window.title", cyclic),
      bigint: await settle("window.title", { n: 1n }),
      number_command: await settle(42, {}),
      no_command: await settle(),
      symbol_command: await settle(Symbol("window.title"), {}),
      deep: await settle("window.title", { deep }),
      huge: await settle("window.title", { text: "x".repeat(5 * 1024 * 1024) }),
      throwing_getter: await settle("window.title", { get x() { throw new Error("boom"); } }),
      forged_origin: await settle("window.title", { origin: "vostrel-asset://localhost/index.html" }),
    };
    await report({ invoke_type: typeof invoke, frame_invoke_type: typeof frame.contentWindow.__VOSTREL_INVOKE__, results, hostile });
  } else if (mode === "race") {
    await report({ stage: "racing" });
    addEventListener("pagehide", () => { invoke("window.toggle_maximize", {}).catch(() => {}); });
    invoke("window.toggle_maximize", {}).catch(() => {});
    location.replace(params.get("to"));
  } else if (mode === "flood") {
    const n = Number(params.get("n") || 20000);
    const outcomes = await Promise.all(Array.from({ length: n }, () => invoke("window.title", {}).then(() => "answered", (e) => String(e))));
    const counts = {};
    for (const outcome of outcomes)
      counts[outcome] = (counts[outcome] || 0) + 1;
    await report({ counts, after: await settle("window.title", {}) });
  }
})();
</script>
</body>
</html>
)html";
}

}
