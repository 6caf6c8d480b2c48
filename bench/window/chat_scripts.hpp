#pragma once
// The scripts the window benchmark runs in the page: its chat case, and the
// typing of a message that the flood case shares.

namespace mossling::window_bench {

// Once the page has been quiet for a second (the chat it opened on drawn
// whole; 15 s at the most), the message goes out as the user's would, typed into the composer
// and sent; the page waits for the reply's last words and notes when they
// show. A timer probe notes the longest the page's main thread kept it
// waiting while the reply streams, from its first words on screen (the
// streaming cursor) to its last, and apart from that, from the send to the
// first words: the drawing of the sent message and of the composer. The
// list must still be at the reply's end when its last words show (within ten
// frames). The
// reply's last words are looked for in the bubble it began to stream in: a
// reply that landed elsewhere, drawn again, never shows them there.
inline constexpr const char* kStreamScript = R"(
  const last = arguments[0];
  window.__shownAt = null;
  window.__followed = null;
  window.__longestStall = 0;
  window.__sendStall = 0;
  let sent = false;
  let streaming = false;
  const send = () => {
    sent = true;
    const box = document.querySelector('textarea[aria-label="Message"]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "stream please");
    box.dispatchEvent(new Event("input", { bubbles: true }));
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  };
  let tick = performance.now();
  let quietSince = tick;
  const giveUpAt = tick + 15000;
  const probe = setInterval(() => {
    const now = performance.now();
    const stall = now - tick - 10;
    tick = now;
    if (streaming) window.__longestStall = Math.max(window.__longestStall, stall);
    else if (sent) window.__sendStall = Math.max(window.__sendStall, stall);
    else if (stall > 20) quietSince = now;
    else if (now - quietSince > 1000 || now > giveUpAt) send();
  }, 10);
  // Reads only the last part of the reply: the whole page's text, read every
  // frame, would add work of its own to the frames it measures.
  const list = () => document.querySelector('[data-testid="chat-messages"]');
  let body = null;
  const lastWordsShown = () => !!body?.lastElementChild?.textContent.includes(last);
  const check = () => {
    const cursor = sent && !streaming && document.querySelector(".streaming-cursor");
    if (cursor) {
      streaming = true;
      body = cursor.closest(".markdown-body");
    }
    if (streaming && lastWordsShown()) {
      window.__shownAt = Date.now();
      // Seen in the frames after, once the list has followed what they drew:
      // parts that come into view are laid out there and take their own height.
      let frames = 0;
      const followed = () => {
        const shown = list();
        const atEnd = shown.scrollHeight - shown.scrollTop - shown.clientHeight <= 40 &&
          !document.querySelector('[aria-label="Jump to latest messages"]');
        if (atEnd || ++frames >= 10) window.__followed = atEnd;
        else requestAnimationFrame(followed);
      };
      requestAnimationFrame(followed);
      clearInterval(probe);
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
  return true;)";

// Leaves the main chat for a new one.
inline constexpr const char* kNewSessionScript = R"(
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "+ New session");
  if (!button) return false;
  button.click();
  return true;)";

// Sends arguments[0] as the user would: typed into the composer through its
// editor, as keystrokes are, and Enter in a task of its own once the text
// shows. Sent 100 ms after a long reply's final, while the page lays the
// reply out, a text typed from a script sometimes never reaches the page: the
// text area is empty again when its input event is dispatched and the
// composer's change handler never runs (a value written into the text area:
// one run in six; inserted through the editor: about one in twenty). A user
// would see an empty box and type again; so does this, twice at the most.
// Answers when Enter was handled (the page's clock), whether the composer
// offered to queue it, whether it held the text then and how often it was
// typed.
inline constexpr const char* kSendNowScript = R"(
  const text = arguments[0];
  const box = document.querySelector('textarea[aria-label="Message"]');
  const type = () => {
    box.focus();
    box.setSelectionRange(box.value.length, box.value.length);
    document.execCommand("insertText", false, text);
  };
  type();
  let tries = 1;
  return new Promise((resolve) => {
    const enter = () => {
      if (box.value === "" && tries < 3) {
        type();
        tries += 1;
        setTimeout(enter, 0);
        return;
      }
      const queued = !!document.querySelector('button[title="Queue message"]');
      const typed = box.value === text;
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      resolve({ at: Date.now(), queued, typed, tries });
    };
    setTimeout(enter, 0);
  });)";

}  // namespace mossling::window_bench
