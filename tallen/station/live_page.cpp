/*
 * Serves the three files of a live results page from memory: the HTML, its style sheet and a
 * script that polls /api/state and redraws from each answer. Each file is a raw string constant.
 * The script's poll interval is put in once, at the first lookup, by replacing a marker.
 * livePageAsset finds a file by its request path and returns nullptr for any other. The page shows
 * the latest verdict and picture, counts for the last hour and today, a strip of recent verdicts,
 * and the model and history status.
 */
#include "tallen/station/live_page.h"

namespace tallen {
namespace {

// The element ids here (name, verdict, detail, overlay, no-overlay, hour, today, strip, model,
// status) are the ones the script fills; renaming one means renaming it in kPageJs too.
constexpr const char kPageHtml[] = R"asset(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>tallen live</title>
<link rel="stylesheet" href="/live.css">
</head>
<body>
<header>
  <div id="name" class="name">no result yet</div>
  <div id="verdict" class="verdict none">&ndash;</div>
  <div id="detail" class="detail"></div>
</header>
<main>
  <section class="picture">
    <img id="overlay" alt="overlay of the latest picture" hidden>
    <div id="no-overlay" class="placeholder">no overlay for this picture</div>
  </section>
  <section class="numbers">
    <h2>last hour</h2>
    <div id="hour" class="counts"></div>
    <h2>today</h2>
    <div id="today" class="counts"></div>
  </section>
</main>
<section>
  <h2>last 50 verdicts</h2>
  <div id="strip" class="strip"></div>
</section>
<footer>
  <span id="model">model: &ndash;</span>
  <span id="status" class="status"></span>
</footer>
<script src="/live.js"></script>
</body>
</html>
)asset";

// The verdict classes here are the ones the script assigns; "not located" becomes not-located
// because a class name cannot hold a space. Sizes are in viewport units, so the page scales to the
// screen that shows it.
constexpr const char kPageCss[] = R"asset(
body { margin: 0; padding: 1.5vw; background: #111; color: #eee;
       font-family: "DejaVu Sans", sans-serif; }
header { display: flex; align-items: baseline; gap: 2vw; flex-wrap: wrap; }
.name { font-size: 2.2vw; color: #bbb; overflow-wrap: anywhere; }
.verdict { font-size: 9vw; font-weight: bold; letter-spacing: 0.05em; text-transform: uppercase; }
.detail { font-size: 1.6vw; color: #999; }
.pass { color: #43a047; } .fail { color: #e53935; } .not-located { color: #fb8c00; }
.refused { color: #8d6e63; } .none { color: #9e9e9e; }
main { display: flex; gap: 2vw; margin-top: 1vw; }
.picture { flex: 2; min-height: 20vw; background: #000; display: flex; align-items: center;
           justify-content: center; }
.picture img { max-width: 100%; max-height: 45vh; image-rendering: pixelated; }
.placeholder { color: #666; font-size: 1.4vw; }
.numbers { flex: 1; font-size: 1.6vw; }
.counts div { display: flex; justify-content: space-between; }
.counts .yield { font-size: 3vw; font-weight: bold; }
h2 { font-size: 1.3vw; color: #888; margin: 1vw 0 0.3vw; text-transform: uppercase; }
.strip { display: flex; gap: 0.3vw; }
.strip span { flex: 0 0 1.6vw; height: 2.4vw; border-radius: 0.2vw; }
.strip .pass { background: #43a047; } .strip .fail { background: #e53935; }
.strip .not-located { background: #fb8c00; } .strip .refused { background: #8d6e63; }
.strip .none { background: #616161; }
footer { margin-top: 1.5vw; font-size: 1.3vw; color: #999; display: flex;
         justify-content: space-between; }
.bad { color: #e53935; }
)asset";

// Only textContent and element properties are set from the state, never markup, so a picture's
// name cannot inject anything into the page.
constexpr const char kPageJs[] = R"asset(
"use strict";
const POLL_MS = @POLL_MS@;
const LABELS = { "pass": "pass", "fail": "fail", "not located": "not located",
                 "refused": "refused", "": "no rule" };
function verdictClass(v) {
  if (v === "not located") return "not-located";
  return v ? v : "none";
}
function percent(y) { return y === null ? "\u2013" : (100 * y).toFixed(1) + " %"; }
function showCounts(element, c) {
  element.replaceChildren();
  const line = (label, value, cls) => {
    const row = document.createElement("div");
    if (cls) row.className = cls;
    const a = document.createElement("span"); a.textContent = label;
    const b = document.createElement("span"); b.textContent = value;
    row.append(a, b); element.append(row);
  };
  line("yield", percent(c.yield), "yield");
  line("results", c.results);
  line("pass", c.counts["pass"], "pass");
  line("fail", c.counts["fail"], "fail");
  line("not located", c.counts["not located"], "not-located");
  line("refused", c.counts["refused"], "refused");
  line("no rule", c.counts["none"], "none");
}
let shownId = -1;
function show(state) {
  const latest = state.latest;
  const verdict = document.getElementById("verdict");
  if (latest) {
    document.getElementById("name").textContent = latest.name;
    verdict.textContent = LABELS[latest.verdict] ?? latest.verdict;
    verdict.className = "verdict " + verdictClass(latest.verdict);
    document.getElementById("detail").textContent =
        "ratio " + latest.ratio.toFixed(4) + " \u00b7 " + latest.time;
    if (latest.id !== shownId) {
      const img = document.getElementById("overlay");
      const source = latest.overlay ?? latest.map;
      img.hidden = !source;
      document.getElementById("no-overlay").hidden = !!source;
      if (source) img.src = source;
      shownId = latest.id;
    }
  }
  showCounts(document.getElementById("hour"), state.lastHour);
  showCounts(document.getElementById("today"), state.today);
  const strip = document.getElementById("strip");
  strip.replaceChildren(...state.strip.map((r) => {
    const s = document.createElement("span");
    s.className = verdictClass(r.verdict);
    s.title = "#" + r.id + " " + (LABELS[r.verdict] ?? r.verdict);
    return s;
  }));
  const m = state.model;
  const model = document.getElementById("model");
  model.textContent = !m.present ? "model: " + m.problem
      : "model: " + m.samples + " samples, written " + m.written +
        (m.matches ? ", files match" : ", " + m.problem);
  model.className = m.matches ? "" : "bad";
  const status = document.getElementById("status");
  status.textContent = state.history ? state.history : "updated " + state.now;
  status.className = state.history ? "status bad" : "status";
}
async function poll() {
  try {
    const response = await fetch("/api/state", { cache: "no-store" });
    if (!response.ok) throw new Error("HTTP " + response.status);
    show(await response.json());
  } catch (error) {
    const status = document.getElementById("status");
    status.textContent = "no answer from tallen serve (" + error.message + ")";
    status.className = "status bad";
  }
  setTimeout(poll, POLL_MS);
}
poll();
)asset";

// The script starts its next poll only after each answer or failure is handled, through
// setTimeout, so requests never overlap. It swaps the picture only when the latest result's id
// changes, preferring the overlay to the map. It shows an unknown verdict as its raw text and an
// empty one as "no rule".
std::string withPollInterval(const char* script) {
  std::string text = script;
  const std::string marker = "@POLL_MS@";
  // Only the first occurrence of the marker is replaced; the script holds it once.
  text.replace(text.find(marker), marker.size(), std::to_string(kLivePagePollMs));
  return text;
}

}  // namespace

const LivePageAsset* livePageAsset(const std::string& address) {
  // Built on the first call and kept for the program's life, so the c_str pointer stored in the
  // table below stays valid.
  static const std::string script = withPollInterval(kPageJs);
  // The table is static too, so the pointer returned to a caller stays valid after the call.
  static const LivePageAsset assets[] = {
      {"/", "text/html; charset=utf-8", kPageHtml},
      {"/live.css", "text/css; charset=utf-8", kPageCss},
      {"/live.js", "text/javascript; charset=utf-8", script.c_str()},
  };
  // Addresses are compared exactly; "/" serves the page.
  for (const LivePageAsset& asset : assets) {
    if (address == asset.address) return &asset;
  }
  // Any other address, such as "/live.js?v=1" with a query, matches nothing.
  return nullptr;
}

}  // namespace tallen
