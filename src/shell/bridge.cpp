/*
 * Carries calls from a page's script to the program's commands, and answers, events and channel
 * messages back. The injected script posts a JSON message holding the invoke key, a command name
 * and its arguments as text; bridge_invoke checks these step by step and hands an accepted call to
 * the command table with a responder. bridge_reply writes the answer text that the script unwraps
 * into a returned value or a thrown error. The script and bridge_invoke must be given the same
 * InvokeKey, or each call is refused.
 */
#include "shell/bridge.h"

#include <sodium.h>

#include <fmt/format.h>

#include "shell/app_config.h"
#include "shell/capabilities.h"
#include "util/utf8.h"

namespace zx {

InvokeKey::InvokeKey() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // 32 bytes make 64 hex digits, and sodium_bin2hex also writes a terminating NUL.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    m_hex = hex;
}

bool InvokeKey::matches(std::string_view candidate) const {
    // sodium_memcmp reads the same number of bytes from both sides, so the lengths must agree
    // first. Its running time does not depend on where the contents differ, unlike that of an
    // ordinary comparison.
    if (candidate.size() != m_hex.size()) return false;
    return sodium_memcmp(candidate.data(), m_hex.data(), m_hex.size()) == 0;
}

std::string ascii_json_text(std::string text) {
    size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) < 0x80) ++first;
    if (first == text.size()) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    out.append(text, 0, first);
    auto escape = [&out](uint32_t unit) {
        constexpr char kHex[] = "0123456789abcdef";
        const char e[6] = {
            '\\', 'u', kHex[(unit >> 12) & 0xf], kHex[(unit >> 8) & 0xf], kHex[(unit >> 4) & 0xf], kHex[unit & 0xf]};
        out.append(e, sizeof e);
    };
    for (size_t i = first; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            // A byte that starts no valid sequence becomes one U+FFFD, and decoding resumes at the
            // very next byte, so a damaged character does not swallow the valid text after it.
            escape(0xfffd);
            ++i;
            continue;
        }
        uint32_t cp = c & (0xff >> (n + 1));
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            escape(0xd800 + (cp >> 10));
            escape(0xdc00 + (cp & 0x3ff));
        } else {
            escape(cp);
        }
        i += n;
    }
    return out;
}

bool is_own_page(std::string_view uri) {
    // The slash closes the host name: without it, a page whose host merely begins with the same
    // letters would pass as well.
    const std::string prefix = std::string(kPageOrigin) + "/";
    return uri.starts_with(prefix);
}

std::string script_json(const json& value) {
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw here.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // Line and paragraph separators are valid in JSON strings and, since ES2019, in script
    // strings too; "</" cannot end anything here because the text is never inside markup.
    return text;
}

std::string bridge_reply(const Result<json>& result) {
    // Failures go through the other overload, so the error answer has a single form.
    if (!result) return bridge_reply(Result<JsonText>(make_error(result.error())));
    return R"({"ok":true,"value":)" + script_json(result.value()) + "}";
}

// Puts the envelope around text that is JSON already, without parsing it again: [1,2] becomes
// {"ok":true,"value":[1,2]}. The text is not checked here, so it must be one complete JSON value,
// or the page's JSON.parse fails on the whole answer.
std::string bridge_reply(Result<JsonText> result) {
    if (!result) return script_json(json{{"ok", false}, {"error", result.error()}});
    constexpr std::string_view prefix = R"({"ok":true,"value":)";
    std::string text = std::move(result->text);
    // Room for prefix, text and closing brace at once, so that neither the insert nor the append
    // has to reallocate.
    text.reserve(prefix.size() + text.size() + 1);
    text.insert(0, prefix);
    text += '}';
    return text;
}

void bridge_invoke(const CommandTable& table, App& app, const InvokeKey& key, const BridgeRequest& request,
                   Responder::Sink sink, Responder::TextSink text_sink) {
    // Uses the sink by reference, so it may be called only until the sink is moved into the
    // Responder below. Each refusal returns at once, which leaves the sink with one answer.
    auto refuse = [&](std::string message) { sink(make_error(std::move(message))); };
    if (!is_own_page(request.page_uri)) return refuse("Invocation refusée : origine inconnue");
    auto message = parse_json_strict(request.message);
    if (!message || !message->value.is_object()) return refuse("Invocation refusée : message invalide");
    const json& m = message->value;
    // The key is checked before the command name is read, so a caller without it gets the same
    // refusal whatever command it names.
    if (!m.contains("key") || !m["key"].is_string() || !key.matches(m["key"].get_ref<const std::string&>()))
        return refuse("Invocation refusée : clé invalide");
    if (!m.contains("cmd") || !m["cmd"].is_string()) return refuse("Invocation refusée : message invalide");
    std::string command = m["cmd"].get<std::string>();
    // Permission comes before the arguments are parsed: a command denied to this window is refused
    // as such even when its arguments are malformed.
    if (auto denial = capability_denial(request.window, command)) return refuse(*denial);
    // Arguments arrive as JSON text inside the JSON message, hence the second parse. When they are
    // missing or not a string, the command gets an empty object.
    std::string args_text = m.contains("args") && m["args"].is_string() ? m["args"].get<std::string>() : "{}";
    auto args = parse_json_strict(args_text);
    if (!args) return refuse(fmt::format("invalid args for command `{}`: {}", command, args.error()));
    // This check looks at the argument values, so it has to follow the parse and precede the move
    // of args into the invocation.
    if (auto denial = settings_key_denial(request.window, command, args->value)) return refuse(*denial);
    Invocation inv{command, std::move(*args), request.window,
                   Responder(command, std::move(sink), std::move(text_sink))};
    command_invoke(table, app, std::move(inv));
}

std::string event_delivery_script(const std::string& event, const json& payload) {
    // The && guard makes the script do nothing in a page where the bridge is not installed. The
    // event name goes through script_json too, which quotes and escapes it as a string literal.
    return fmt::format("window.__ZEPHYRIX_IPC__&&window.__ZEPHYRIX_IPC__.event({},{});", script_json(json(event)),
                       script_json(payload));
}

std::string channel_delivery_script(uint64_t channel_id, const json& message) {
    // The id is written as a bare number because the page's channel map has numeric keys; a quoted
    // id would find no channel.
    return fmt::format("window.__ZEPHYRIX_IPC__&&window.__ZEPHYRIX_IPC__.channel({},{});", channel_id,
                       script_json(message));
}

namespace {

// The page side of the bridge. It keeps the key in its closure, posts each invocation to the
// "zx" message handler and gets the answer as {ok, value | error} JSON text.
constexpr const char* kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__ZEPHYRIX__) return;
  const KEY = @KEY@;
  const LABEL = @LABEL@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zx;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  let nextId = 1;
  const channels = new Map();
  const listeners = new Map();

  class Channel {
    constructor() {
      this.id = nextId++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  async function invoke(cmd, args) {
    const text = JSON.stringify(args === undefined || args === null ? {} : args);
    const reply = await post(JSON.stringify({ key: KEY, cmd: String(cmd), args: text }));
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  async function listen(event, handlerFn) {
    const name = String(event);
    await invoke("plugin:event|listen", { event: name });
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handlerFn);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(id);
      invoke("plugin:event|unlisten", { event: name }).catch(() => {});
    };
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: String(target), event: String(event), payload: payload === undefined ? null : payload,
    });
  }

  function windowHandle(label) {
    const q = (op) => () => invoke("plugin:window|" + op, { label });
    return Object.freeze({
      label,
      innerPosition: q("inner_position"), outerPosition: q("outer_position"),
      innerSize: q("inner_size"), outerSize: q("outer_size"), scaleFactor: q("scale_factor"),
      isFullscreen: q("is_fullscreen"), isMinimized: q("is_minimized"), isMaximized: q("is_maximized"),
      isFocused: q("is_focused"), isVisible: q("is_visible"), title: q("title"),
      onMoved: (fn) => listen("zx://moved", fn),
      onResized: (fn) => listen("zx://resized", fn),
      listen: (event, fn) => listen(event, fn),
      emit: (event, payload) => emitTo(label, event, payload),
    });
  }

  const ipc = Object.freeze({
    event(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const fn of Array.from(set.values())) {
        try { fn({ event: name, payload }); } catch (err) { console.error("[shell] listener", name, err); }
      }
    },
    channel(id, message) {
      const ch = channels.get(id);
      if (!ch) return;
      try { ch.onmessage(message); } catch (err) { console.error("[shell] channel", err); }
    },
  });

  const current = windowHandle(LABEL);
  const api = Object.freeze({
    invoke, listen, emit, emitTo, Channel,
    progress: Channel,
    windowLabel: LABEL,
    pageBase: @PAGE_BASE@,
    assetBase: @ASSET_BASE@,
    window: Object.freeze({ getCurrent: () => current, label: LABEL }),
  });
  Object.defineProperty(window, "__ZEPHYRIX_IPC__", { value: ipc, writable: false, configurable: false });
  Object.defineProperty(window, "__ZEPHYRIX__", { value: api, writable: false, configurable: false });
})();
)JS";

void replace_all(std::string& text, std::string_view token, const std::string& value) {
    size_t pos = 0;
    while ((pos = text.find(token, pos)) != std::string::npos) {
        text.replace(pos, token.size(), value);
        // Continuing after the inserted value keeps a value that contains the token from being
        // replaced again without end. The token must not be empty, since an empty one is found at
        // every position.
        pos += value.size();
    }
}

}  // namespace

std::string bridge_script(const std::string& label, const InvokeKey& key) {
    std::string script = kBridgeTemplate;
    // The tokens stand unquoted in the template, and script_json supplies the quotes and escapes,
    // so a label containing a quote still gives a valid string literal.
    replace_all(script, "@KEY@", script_json(json(key.hex())));
    replace_all(script, "@LABEL@", script_json(json(label)));
    replace_all(script, "@PAGE_BASE@", script_json(json(std::string(kPageOrigin) + "/")));
    replace_all(script, "@ASSET_BASE@", script_json(json(kAssetBase)));
    return script;
}

}  // namespace zx
