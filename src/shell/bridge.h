#pragma once
// The command bridge between the pages and the dispatcher, without GTK: the script injected
// into every page, and the checks of each message (origin, per-process key, capabilities)
// before it reaches the dispatcher.

#include <string>
#include <string_view>

#include "core/dispatcher.h"

namespace zx {

// The per-process invoke key: 32 random bytes, written as 64 hex digits inside the injected
// script. Only that script (and so only our own pages) can put it on a message.
class InvokeKey {
public:
    InvokeKey();  // fresh random key
    explicit InvokeKey(std::string hex) : m_hex(std::move(hex)) {}
    const std::string& hex() const { return m_hex; }
    // Constant-time comparison, so that timing tells nothing about the key.
    bool matches(std::string_view candidate) const;

private:
    std::string m_hex;
};

// One message of a page, as the injected script posts it: {key, cmd, args} where args is the
// argument object serialised as JSON text.
struct BridgeRequest {
    std::string window;    // label of the window the message came from
    std::string page_uri;  // the address of the page in that window
    std::string message;   // the JSON text of the message
};

// Checks the message and hands it to the dispatcher; every refusal is answered through `sink`.
// Answers that a command gives already written as JSON text go to `text_sink` when one is given.
void bridge_invoke(const CommandTable& table, App& app, const InvokeKey& key, const BridgeRequest& request,
                   Responder::Sink sink, Responder::TextSink text_sink = {});

// The reply text that the page reads: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string bridge_reply(const Result<json>& result);
// Taken by value: the reply is written into the text's own buffer, which a large answer (tens of
// megabytes of guide programmes) already holds with room to spare, instead of a copy.
std::string bridge_reply(Result<JsonText> result);

// The same JSON text with every character outside ASCII written as a \u escape (a pair of them
// above U+FFFF), and every byte that begins no valid UTF-8 sequence as \ufffd. Only strings of
// JSON hold such characters, so the value read is the same; the engine keeps an all-ASCII string
// in one byte per character, where one other character has it convert and carry the whole
// answer in two. A text that is already ASCII is given back as it is.
std::string ascii_json_text(std::string text);

// True for an address of our own pages (app://localhost/...).
bool is_own_page(std::string_view uri);

// The script injected at document start into every page of the window `label`: it defines the
// global interface window.__ZEPHYRIX__ (invoke, listen, emit, emitTo, Channel, windowLabel,
// pageBase, assetBase, window).
std::string bridge_script(const std::string& label, const InvokeKey& key);

// The script that delivers an event (or a channel message) to a page.
std::string event_delivery_script(const std::string& event, const json& payload);
std::string channel_delivery_script(uint64_t channel_id, const json& message);

// JSON text safe to paste into a script: invalid UTF-8 replaced rather than thrown.
std::string script_json(const json& value);

}  // namespace zx
