// The least the window's engine takes for a reply of 20 MB that streams in
// for 60 s after 8 s of rest, without the interface: the text kept in pieces
// of 64K characters, drawn as parts of up to 32,000 characters (4,000-character
// runs), only the last part drawn again at each frame, the list kept at its
// bottom. window.VARIANT says what becomes of a part two parts above the end:
//   "kept"    its text stays in the page, made anew once so that it is no
//             longer laid out, each part holding a copy of its own (as the
//             interface draws a long reply);
//   "shared"  as "kept", each part's text a slice of the pieces, not a copy;
//   "removed" its text leaves the page, its room kept, and the text is held
//             only in the pieces (the least any drawing of it can hold).
const TOTAL = 20_000_000;
const SECONDS = 60;
const PIECE = 65_536;
const CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
const SOURCE = CHARS.repeat(10_000);
const kept = window.VARIANT !== "removed";
const copies = window.VARIANT === "kept";
const bubble = document.getElementById("bubble");
const list = document.getElementById("list");
const pieces = [""];
const parts = [];
const starts = [0];
let length = 0;
let began = 0;

const partSize = (start) => Math.min(32_000, Math.max(4_000, Math.floor(start / 100)));
const ownCopy = (text) => JSON.parse(JSON.stringify(text));

function textOf(start, end) {
  let out = "";
  for (let i = Math.floor(start / PIECE); i * PIECE < end && i < pieces.length; i += 1) {
    out += pieces[i].slice(Math.max(0, start - i * PIECE), end - i * PIECE);
  }
  return out;
}

function fill(element, text) {
  element.textContent = "";
  for (let at = 0; at < text.length; at += 4_000) {
    const run = document.createElement("span");
    run.textContent = text.slice(at, at + 4_000);
    element.appendChild(run);
  }
}

function draw(i, text) {
  if (!parts[i]) {
    const element = document.createElement("div");
    element.className = "part";
    bubble.appendChild(element);
    parts[i] = { element, text: "", far: false };
  }
  parts[i].text = copies ? ownCopy(text) : text;
  fill(parts[i].element, parts[i].text);
}

function step(now) {
  began ||= now;
  const goal = Math.min(TOTAL, Math.ceil(((now - began) / 1000) * (TOTAL / SECONDS)));
  let delta = "";
  while (length < goal) {
    const count = Math.min(goal - length, SOURCE.length - CHARS.length);
    delta += SOURCE.slice(length % CHARS.length, (length % CHARS.length) + count);
    length += count;
  }
  while (delta !== "") {
    const last = pieces.length - 1;
    const room = PIECE - pieces[last].length;
    if (room === 0) {
      pieces[last] = ownCopy(pieces[last]);
      pieces.push("");
      continue;
    }
    pieces[last] += delta.slice(0, room);
    delta = delta.slice(room);
  }
  let i = starts.length - 1;
  while (length - starts[i] > partSize(starts[i])) {
    const end = starts[i] + partSize(starts[i]);
    draw(i, textOf(starts[i], end));
    starts.push(end);
    i += 1;
  }
  draw(i, textOf(starts[i], length));
  for (let j = 0; j < i - 2; j += 1) {
    const part = parts[j];
    if (part.far) continue;
    part.far = true;
    if (kept) {
      fill(part.element, part.text);
    } else {
      part.element.style.height = `${part.element.offsetHeight}px`;
      part.element.textContent = "";
      part.text = null;
    }
  }
  list.scrollTop = list.scrollHeight;
  if (length < TOTAL) requestAnimationFrame(step);
}

setTimeout(() => requestAnimationFrame(step), 8_000);
