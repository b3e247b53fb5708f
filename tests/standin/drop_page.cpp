#include "tests/standin/pages.h"

namespace vostrel::standin {

// A page of the hosted application with a drop zone, as an import form has
// one: the left half of the window ("#zone") takes dropped files and
// reports each one's name, size and text to "/__report" ("page": "/drop",
// "kind": "dropped", "files"); the right half is plain text, where a drop
// is nobody's. Every 150 ms it reports that it is still shown ("kind":
// "drop-beat", "beat", "href").
std::string drop_page()
{
    return R"html(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Import · Vostrel</title>
<style>
body { margin: 0; font: 15px/1.5 system-ui, sans-serif; }
#zone { position: fixed; left: 0; top: 0; bottom: 0; width: 50%; display: grid; place-items: center;
        background: #ede9fe; color: #5b21b6; font-size: 1.5rem; }
#zone.over { background: #ddd6fe; }
#text { position: fixed; right: 0; top: 0; bottom: 0; width: 50%; padding: 2rem; box-sizing: border-box; }
</style></head>
<body>
<div id="zone">Drop a bank statement here</div>
<div id="text"><h1>Import entries</h1><p>Statements in CSV or OFX go into the box on the left.
Everything on this side is only text.</p></div>
<script>
(() => {
  const report = (seen) => fetch("/__report", { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify(Object.assign({ page: location.pathname, href: location.href }, seen)) });
  const zone = document.getElementById("zone");
  zone.addEventListener("dragover", (event) => { event.preventDefault(); zone.classList.add("over"); });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", async (event) => {
    event.preventDefault();
    zone.classList.remove("over");
    const files = [];
    for (const file of event.dataTransfer.files)
      files.push({ name: file.name, size: file.size, text: await file.text() });
    report({ kind: "dropped", files, types: Array.from(event.dataTransfer.types) });
  });
  let beat = 0;
  setInterval(() => report({ kind: "drop-beat", beat: ++beat }), 150);
})();
</script>
</body>
</html>
)html";
}

}
