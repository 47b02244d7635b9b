/*
 * Produces the JavaScript that links a page to the shell, and the key that marks its calls. In the
 * page, invoke posts the key, the command and its arguments as JSON text, then unpacks the reply
 * into a result or a rejection. Events take the other way: the shell calls a global function with
 * a batch, which goes to the handlers that listen has registered. bridge_script fills the key and
 * that function's name into a constant template.
 */
#include "desktop/bridge_script.h"

#include <sodium.h>

#include <array>

namespace quoll::desktop {

std::string make_bridge_key()
{
    std::array<unsigned char, 16> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    // Two digits for each of the 16 bytes, plus the terminating zero that sodium_bin2hex writes:
    // 33 in all. The returned string leaves the zero out.
    std::array<char, 33> hex {};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), 32);
}

// The key never leaves the closure: page code can reach `invoke`, but not
// the key, and a frame or page without this script cannot forge a call.
static constexpr std::string_view SCRIPT = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quoll;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const KEY = '@KEY@';
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let nextId = 1;

  // A failed call rejects with the core's text and, when it gives one, the
  // failure's code ("<module>.<Name>"); frozen, so no page code can change
  // what another caller later reads from it.
  const failure = (text, code) => Object.freeze({
    message: typeof text === 'string' ? text : String(stringify(text)),
    code: typeof code === 'string' && code !== '' ? code : null,
  });

  const invoke = (command, args) => {
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(failure(String(error)));
    }
    return post({ key: KEY, cmd: String(command), args: body }).then((envelope) => {
      const answer = parse(envelope);
      if (answer.ok) return answer.value;
      throw failure(answer.value, answer.code);
    });
  };

  const listen = (event, handler) => {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const unlisten = () => {
      const forEvent = listeners.get(name);
      if (!forEvent || !forEvent.delete(id)) return Promise.resolve();
      return invoke('plugin:event|unlisten', { event: name, eventId: id });
    };
    return invoke('plugin:event|listen', { event: name, eventId: id }).then(() => unlisten);
  };

  // Events come in batches, a JSON array of [name, payload] pairs, so a
  // fast stream costs the page one evaluation a frame, not one an event.
  const deliver = (batchText) => {
    let batch = null;
    try { batch = parse(batchText); } catch (_) { return; }
    if (!Array.isArray(batch)) return;
    for (const entry of batch) {
      const name = entry[0];
      const forEvent = listeners.get(name);
      if (!forEvent) continue;
      for (const handler of [...forEvent.values()]) {
        try { handler({ event: name, payload: entry[1] }); } catch (error) { console.error(error); }
      }
    }
  };

  Object.defineProperty(window, '__QUOLL__', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '@EVENT@', {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// The key lands unescaped inside a single-quoted JavaScript string, so it must hold no quote,
// backslash or line break; the hexadecimal digits of make_bridge_key meet this.
std::string bridge_script(std::string_view key)
{
    std::string script(SCRIPT);
    auto replace = [&](std::string_view token, std::string_view value) {
        // Replaces the first occurrence only, so each token must stand exactly once in the
        // template. Were one absent, find would return npos and replace would throw
        // std::out_of_range.
        size_t at = script.find(token);
        script.replace(at, token.size(), value);
    };
    replace("@KEY@", key);
    replace("@EVENT@", EVENT_ENTRY);
    return script;
}

}
