// The frame rows of the footprint table: how smoothly each program draws while an answer streams,
// on all cores and, with --pin, on the pinned CPUs too. Three answers are streamed: 30 KB of
// prose (the common case), a code block of 2 000 lines and a table of 300 rows (the blocks that
// grow one element by a piece and are the costliest to lay out again).
// The page measures two figures per frame, the same script in both programs (scenario.js): the
// interval between animation frames, and the main-thread time from a frame's animation-frame
// callback to the first task after it (style, layout, paint and whatever work was queued ahead).

// The blocks are long, so they stream faster than the prose to keep the run short; a frame still
// gets a piece or more, which is what costs.
const BLOCK_RATE = Number(process.env.FOOTPRINT_BLOCK_RATE ?? 5000);

export async function streamRows({ only, cpuChoices, onCpus, setCpus, both, each, row, notes, script, streamed, rate, median, ms }) {
  const frames = (r) => {
    const s = r.stream;
    if (!s.intervals.length) throw new Error("no frames while the answer streamed");
    return { work: median(s.work), worstWork: Math.max(...s.work), interval: median(s.intervals), worstInterval: Math.max(...s.intervals) };
  };
  const pickOf = (f) => (key) => Object.fromEntries(Object.entries(f).map(([side, v]) => [side, v.failed ? v : v[key]]));
  const sidesSaw = (results, what) => Object.entries(results).map(([, r]) => (r.failed ? "x" : what(r))).join(" | ");

  for (const cpus of cpuChoices) {
    setCpus(cpus);
    const pinned = onCpus(cpus);
    if (only.has("stream")) {
      const stream = await both(`stream-${cpus ?? "all"}`, "turns", "chat", streamed, script({ kind: "stream", text: `long 30000 rate ${rate}` }));
      const pick = pickOf(each(stream, frames));
      await row(`main thread per frame, 30 KB answer in ${Math.max(1, Math.floor(rate / 50))}-char pieces${pinned}, median`, pick("work"), { name: "ms", digits: 1 }, "-");
      await row(`  worst frame's main-thread time${pinned}`, pick("worstWork"), ms, "-");
      await row(`  frame interval, median${pinned}`, pick("interval"), ms, "-");
      await row(`  frame interval, worst${pinned}`, pick("worstInterval"), ms, cpus ? "<= 1.2x and <= 33 ms" : "<= 1.2x");
      const longest = (r) => (r.stream.longTasks.length ? `${Math.max(...r.stream.longTasks).toFixed(0)} ms` : "none over 50 ms");
      await row(`  longest task (the engine's long-task observer)${pinned}`, { ...each(stream, longest), host: "n/a (WebKit has none)" }, ms, "-");
      notes.push(`  frames measured while the 30 KB answer streamed${pinned}: ${sidesSaw(stream, (r) => r.stream.intervals.length)}; answer drawn ${sidesSaw(stream, (r) => r.stream.length)} characters`);
    }
    if (only.has("blocks")) {
      for (const [label, text] of [
        ["code block of 2 000 lines", `codelines 2000 rate ${BLOCK_RATE}`],
        ["table of 300 rows", `tablerows 300 rate ${BLOCK_RATE}`],
      ]) {
        const stream = await both(`block-${label.split(" ")[0]}-${cpus ?? "all"}`, "turns", "chat", streamed, script({ kind: "stream", text }));
        const pick = pickOf(each(stream, frames));
        await row(`${label} streamed at ${BLOCK_RATE} chars/s${pinned}: worst frame interval`, pick("worstInterval"), ms, "<= 100 ms");
        await row(`  worst frame's main-thread time${pinned}`, pick("worstWork"), ms, "<= 100 ms");
        await row(`  frame interval, median${pinned}`, pick("interval"), ms, "-");
        // Where in the stream the worst frame fell: near the end is the finished answer drawn anew.
        const worstAt = (r) => {
          const list = r.stream.intervals;
          return `${list.length} frames, worst at frame ${list.indexOf(Math.max(...list)) + 1}`;
        };
        notes.push(`  frames measured while the ${label} streamed${pinned}: ${sidesSaw(stream, worstAt)}`);
      }
    }
  }
  setCpus(null);
  notes.push("  main-thread time per frame: from each animation-frame callback to the first task after it, the same script in both programs");
}
