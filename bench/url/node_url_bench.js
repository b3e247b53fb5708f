// The same work as url_bench, in Node: `new URL(input, base)` for every
// input of a set, the base parsed on every call, many rounds, several
// samples; the href read as url_bench reads it. url_bench starts it:
//   node node_url_bench.js SETS.json SAMPLES
// SETS.json: [{ "name": ..., "rounds": N, "inputs": [[input, base or null], ...] }, ...]
// Prints one line per set: NAME<TAB>BEST<TAB>MEDIAN (nanoseconds per URL).
"use strict";
const fs = require("fs");
const sets = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const samples = Number(process.argv[3]) || 9;
let sink = 0;

function nanosecondsPerUrl(inputs, rounds) {
  const start = process.hrtime.bigint();
  for (let round = 0; round < rounds; ++round) {
    for (const [input, base] of inputs) {
      try {
        const url = base === null ? new URL(input) : new URL(input, base);
        sink += url.href.length;
      } catch {
        sink += 1;
      }
    }
  }
  return Number(process.hrtime.bigint() - start) / (rounds * inputs.length);
}

for (const set of sets) {
  // A whole sample first, so that the measured ones run warm.
  nanosecondsPerUrl(set.inputs, set.rounds);
  const figures = [];
  for (let sample = 0; sample < samples; ++sample)
    figures.push(nanosecondsPerUrl(set.inputs, set.rounds));
  figures.sort((a, b) => a - b);
  console.log(`${set.name}\t${figures[0]}\t${figures[Math.floor(figures.length / 2)]}`);
}
if (sink === 0)
  process.exit(1);
