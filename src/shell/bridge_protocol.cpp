/*
 * Holds both ends of the protocol between the page and the window: the script the page runs, and
 * the C++ that reads its requests and writes its answers. The script puts the token under "t" and
 * a kind under "k"; parse_request checks both and turns the kind into one alternative of Request.
 * Answers go back through resolved_text or rejected_text, and the script branches on their first
 * character. Events travel separately, as pairs built by delivery_json. The functions share no
 * state, but the token given to page_script must be the one parse_request later compares, and a
 * key or prefix changed on one side must change on the other.
 */
#include "shell/bridge_protocol.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "core/random.hpp"

namespace mossling::bridge {
namespace {

// The page's side of the bridge. It runs before any script of the page, so
// it keeps its own references to what it needs; the bridge object and the
// delivery function cannot be replaced afterwards. The token never leaves
// this closure, so only this script (in the top frame) can post requests the
// window accepts.
constexpr std::string_view kPageScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.mossling;
  if (!channel || window.top !== window || window.__MOSSLING_BRIDGE__) return;
  const postMessage = channel.postMessage.bind(channel);
  // The window answers through the message of the reply's rejection ("1" and
  // JSON, or "0" and an error text); any other failure is an error text.
  const post = (text) =>
    postMessage(text).then(
      (answer) => String(answer),
      (error) => {
        const message = error && error.message;
        const code = typeof message === "string" ? message.charCodeAt(0) : NaN;
        return code === 48 || code === 49 ? message : "0" + String(message ?? error);
      });
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const TOKEN = "@TOKEN@";
  const VERSION = "@VERSION@";
  const AUTH_URL = @AUTH_URL@;
  const MAX_MESSAGE = @MAX_MESSAGE@;
  const PART = @PART_CHARS@;
  const listeners = new Map();
  let nextId = 1;
  let nextPart = 1;

  // A long message goes in parts, each after the answer to the one before;
  // a cut never falls inside a surrogate pair.
  const sendInParts = async (text) => {
    const id = nextPart++;
    let at = 0;
    for (;;) {
      let end = Math.min(at + PART, text.length);
      const unit = text.charCodeAt(end - 1);
      if (end < text.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
      const last = end === text.length;
      const answer = await post(stringify({ t: TOKEN, k: "part", p: id, l: last, d: text.slice(at, end) }));
      if (last || answer.charCodeAt(0) !== 49) return answer;
      at = end;
    }
  };

  // A text holding a lone surrogate (half of a cut emoji) has no UTF-8 form
  // and would fail the whole call: it goes with U+FFFD in that place, as a
  // UTF-8 writer would put it.
  const SURROGATE = /[\uD800-\uDFFF]/;
  const PAIR_OR_LONE = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;
  const wellFormed = (key, value) =>
    typeof value === "string" && SURROGATE.test(value)
      ? value.replace(PAIR_OR_LONE, (unit) => (unit.length === 2 ? unit : "\uFFFD"))
      : value;

  const call = (message) => {
    message.t = TOKEN;
    let text;
    try {
      text = stringify(message, wellFormed);
    } catch (error) {
      return Promise.reject(String((error && error.message) || error));
    }
    // Every character is at least one byte: a text this long is refused by the
    // window anyway, and is better not copied there at all.
    if (text.length > MAX_MESSAGE) {
      return Promise.reject(
        `bridge message of ${text.length} characters refused: a call may carry at most ${MAX_MESSAGE} bytes`);
    }
    return (text.length > PART ? sendInParts(text) : post(text)).then((answer) =>
      answer.charCodeAt(0) === 49 ? parse(answer.slice(1)) : Promise.reject(answer.slice(1)));
  };
  const shell = (op, args) => call({ k: "shell", o: String(op), a: args ?? {} });

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    const id = nextId++;
    listeners.set(id, [name, handler]);
    return call({ k: "listen", e: name }).then(
      () => id,
      (error) => {
        listeners.delete(id);
        throw error;
      });
  };
  const unlisten = (event, id) => {
    const entry = listeners.get(id);
    if (!entry) return Promise.resolve();
    listeners.delete(id);
    return call({ k: "unlisten", e: entry[0] }).then(() => undefined);
  };
  // Download progress arrives as events carrying the id of the call they
  // belong to; the call's own handler sees {event, data}.
  let nextDownload = 1;
  const withProgress = (op, version, onEvent) => {
    const id = nextDownload++;
    const progress = "updater://download-progress";
    const handler = (e) => {
      const p = e.payload;
      if (p && p.id === id && typeof onEvent === "function") onEvent({ event: p.event, data: p.data });
    };
    return listen(progress, handler).then((sub) => {
      const done = () => unlisten(progress, sub);
      return shell(op, { version: String(version), id }).then(
        (value) => done().then(() => value),
        (error) => done().then(() => Promise.reject(error)));
    });
  };
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      for (const [id, entry] of listeners) {
        if (entry[0] !== event) continue;
        try {
          entry[1]({ event, id, payload });
        } catch (error) {
          queueMicrotask(() => { throw error; });
        }
      }
    }
  };

  const bridge = Object.freeze({
    invoke: (command, args) => call({ k: "invoke", c: String(command), a: args ?? {} }),
    listen,
    unlisten,
    appVersion: () => Promise.resolve(VERSION),
    authServerUrl: AUTH_URL,
    assetUrl: (path) => "asset://localhost/" + encodeURIComponent(path),
    shell,
    window: Object.freeze({
      setFocus: () => shell("window.set_focus"),
      setTitle: (title) => shell("window.set_title", { title: String(title) }),
    }),
    deepLink: Object.freeze({
      getCurrent: () => shell("deep_link.get_current"),
    }),
    updater: Object.freeze({
      check: () => shell("updater.check"),
      download: (version, onEvent) => withProgress("updater.download", version, onEvent),
      install: (version) => shell("updater.install", { version: String(version) }),
      downloadAndInstall: (version, onEvent) => withProgress("updater.download_and_install", version, onEvent),
    }),
    process: Object.freeze({
      relaunch: () => shell("process.restart"),
    }),
  });
  Object.defineProperty(window, "__MOSSLING_BRIDGE__", { value: bridge });
  Object.defineProperty(window, "__MOSSLING_DELIVER__", { value: deliver });
})();
)JS";

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again: "a" to "aa" in "aba" gives "aabaa". `from` must not be empty, since an empty
// text matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// A missing key and a value of another type give the same error, which names the key. An empty
// string passes.
Result<std::string> text_field(const json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return Err{fmt::format("bridge message without {}", key)};
  return it->get<std::string>();
}

// Only a missing "a" becomes an empty object. A value that is present is handed on with whatever
// type it has, so whoever reads the args must not assume an object.
json args_field(const json& message) {
  auto it = message.find("a");
  return it == message.end() ? json::object() : *it;
}

}  // namespace

// The checks run in a fixed order: size before parsing, so an oversized text costs nothing, then
// the token before the kind, so a message without it gets the same refusal whatever else it holds.
Result<Request> parse_request(std::string_view message, std::string_view token) {
  // The limit itself is still accepted. It counts bytes, while the script's own check counts
  // UTF-16 units: 6 million characters of three bytes each are within the script's limit but make
  // 18 million bytes, which is over this one.
  if (message.size() > kMaxMessageBytes) {
    return Err{fmt::format("bridge message of {} bytes refused: a call may carry at most {} bytes", message.size(),
                           kMaxMessageBytes)};
  }
  Result<json> read = parse_json(message);
  if (!read) return Err{fmt::format("bridge message is not a JSON object: {}", read.error())};
  const json& parsed = *read;
  if (!parsed.is_object()) return Err{"bridge message is not a JSON object"};
  auto t = parsed.find("t");
  // The order of the tests matters: get_ref throws on a value that is not a string, so is_string
  // comes first. An empty expected token refuses every message; without that test, a message with
  // an empty "t" would match it.
  if (token.empty() || t == parsed.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
    return Err{"bridge message refused: it does not come from the application's page"};
  }
  Result<std::string> kind = text_field(parsed, "k");
  if (!kind) return Err{kind.error()};

  if (*kind == "invoke") {
    Result<std::string> command = text_field(parsed, "c");
    if (!command) return Err{command.error()};
    return Request{Invoke{std::move(*command), args_field(parsed)}};
  }
  // Only the event name arrives. Listener ids stay in the script, which posts one "listen" per
  // handler, so two handlers for one event give two Listen requests.
  if (*kind == "listen" || *kind == "unlisten") {
    Result<std::string> event = text_field(parsed, "e");
    if (!event) return Err{event.error()};
    if (*kind == "listen") return Request{Listen{std::move(*event)}};
    return Request{Unlisten{std::move(*event)}};
  }
  // The name is only required to be a string here; whether the operation is granted is decided by
  // shell_op_granted, not by parsing.
  if (*kind == "shell") {
    Result<std::string> op = text_field(parsed, "o");
    if (!op) return Err{op.error()};
    return Request{ShellOp{std::move(*op), args_field(parsed)}};
  }
  // The text is a slice of another message's JSON, which carries its own token and kind, so it has
  // no meaning until the slices are joined. 300,000 ASCII characters, for example, come as parts
  // of 131,072, 131,072 and 37,856, the third with "l" true.
  if (*kind == "part") {
    Result<std::string> text = text_field(parsed, "d");
    if (!text) return Err{text.error()};
    auto id = parsed.find("p");
    auto last = parsed.find("l");
    // The JSON parser stores a whole number without a sign as unsigned, so a negative or
    // fractional id is refused here and the conversion below cannot wrap.
    if (id == parsed.end() || !id->is_number_unsigned() || last == parsed.end() || !last->is_boolean())
      return Err{"bridge message part without its place"};
    return Request{Part{id->get<std::uint64_t>(), last->get<bool>(), std::move(*text)}};
  }
  return Err{fmt::format("bridge message of unknown kind {}", *kind)};
}

// The text must already be valid JSON, because the script parses everything after the first
// character: "1null" resolves to null, while a bare "1" would make that parse throw and reject the
// call.
std::string resolved_text(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + 1);
  out += '1';
  out += json_text;
  return out;
}

// The error is plain text and needs no quoting, as the script slices off the "0" and rejects with
// the rest. An empty error gives "0", a rejection with an empty text.
std::string rejected_text(std::string_view error) { return fmt::format("0{}", error); }

// Payloads are inserted as they are, so each must be valid JSON; a broken one would make the
// page's parse fail for the whole batch. Event "a" with payload 1 and "b" with an empty payload
// give [["a",1],["b",null]], and no events give [].
std::string delivery_json(const std::vector<Event>& events) {
  // Only an estimate for the reservation: 2 for the outer brackets and 8 per event for its
  // brackets, quotes and commas. Escapes in a name can exceed it, which costs a reallocation and
  // nothing else.
  std::size_t size = 2;
  for (const Event& e : events) size += e.name.size() + e.payload_json.size() + 8;
  std::string text;
  text.reserve(size);
  text += '[';
  bool first = true;
  for (const Event& e : events) {
    if (!first) text += ',';
    first = false;
    text += '[';
    // The name is plain text, so it is quoted and escaped here. The replace handler writes U+FFFD
    // for invalid UTF-8, where the default one would throw.
    text += json(e.name).dump(-1, ' ', false, json::error_handler_t::replace);
    text += ',';
    text += e.payload_json.empty() ? std::string_view("null") : std::string_view(e.payload_json);
    text += ']';
  }
  text += ']';
  return text;
}

// Token and version go between the script's double quotes unescaped, so they must hold no quote,
// backslash or line break; the hex of new_token fits. The address is filled in last, so that a
// placeholder name occurring inside it stays plain text.
std::string page_script(std::string_view token, std::string_view app_version, std::string_view auth_url) {
  std::string script = replace_all(std::string(kPageScript), "@TOKEN@", token);
  script = replace_all(std::move(script), "@VERSION@", app_version);
  // Both limits are written in from the header's constants, which keeps the script's checks in
  // step with parse_request.
  script = replace_all(std::move(script), "@MAX_MESSAGE@", std::to_string(kMaxMessageBytes));
  script = replace_all(std::move(script), "@PART_CHARS@", std::to_string(kPartChars));
  // The address comes from the environment: written as a JSON string it can
  // only ever be a string in the script.
  return replace_all(std::move(script), "@AUTH_URL@",
                     json(std::string(auth_url)).dump(-1, ' ', true, json::error_handler_t::replace));
}

// Throws instead of returning a Result: with an empty token parse_request would refuse every
// message, so there is no useful way to go on without randomness.
std::string new_token() {
  Result<std::string> hex = random_hex(32);
  if (!hex) throw std::runtime_error("getrandom failed: " + hex.error());
  return *hex;
}

}  // namespace mossling::bridge
