// The page side of the bridge, run at document start in every frame: window.__CASEMENT__
// with invoke(command, args) and listen(event, handler).
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__CASEMENT__')) return;

  // Taken now, before the page's own scripts can replace them.
  const fetchFn = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const MapCtor = Map;
  const SetCtor = Set;
  const PromiseCtor = Promise;
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const encode = encodeURIComponent;
  const cryptoObj = window.crypto;
  const ENDPOINT = 'casement-ipc://localhost/';
  const isTop = window === window.top;

  // Answers that came by script (large ones), waiting for their request to finish; only
  // calls of this document that are still open take one.
  const scriptAnswers = new MapCtor();
  const openCalls = new SetCtor();
  // Call ids: a random prefix per document and a counter.
  const callPrefix = String(randomId()) + '-';
  let callCount = 0;
  // The endpoint address of each command called so far.
  const urls = new MapCtor();
  // The page's event handlers by their key.
  const handlers = new MapCtor();

  function randomId() {
    const words = new Uint32Array(2);
    cryptoObj.getRandomValues(words);
    // 53 bits: exact as a JavaScript number and in the native side's JSON.
    return (words[0] & 0x1fffff) * 4294967296 + words[1];
  }

  function readAnswer(text) {
    if (text === '') return null;
    try {
      return parse(text);
    } catch (e) {
      return text;
    }
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof command !== 'string' || command === '') {
        reject('invoke: the command must be a non-empty string');
        return;
      }
      let body;
      let type;
      if (args instanceof ArrayBufferCtor) {
        body = args;
        type = 'application/octet-stream';
      } else if (isView(args)) {
        body = args;
        type = 'application/octet-stream';
      } else {
        try {
          body = stringify(args === undefined ? {} : args);
        } catch (e) {
          reject('invoke: the arguments cannot be sent as JSON: ' + e);
          return;
        }
        if (body === undefined) body = 'null';
        type = 'application/json';
      }
      const id = callPrefix + (++callCount);
      openCalls.add(id);
      const settle = function (fn, value) {
        openCalls.delete(id);
        scriptAnswers.delete(id);
        fn(value);
      };
      let base = urls.get(command);
      if (base === undefined) {
        base = ENDPOINT + encode(command) + (isTop ? '?top=1&id=' : '?id=');
        if (urls.size < 512) urls.set(command, base);
      }
      const url = base + id;
      fetchFn(url, { method: 'POST', body: body, headers: { 'Content-Type': type } })
        .then(function (response) {
          if (response.status === 202) {
            const answer = scriptAnswers.get(id);
            if (!answer) settle(reject, 'the answer to ' + command + ' was lost');
            else settle(answer.ok ? resolve : reject, answer.value);
            return undefined;
          }
          return response.text().then(function (text) {
            settle(response.status === 200 ? resolve : reject, readAnswer(text));
          });
        })
        .catch(function (error) {
          settle(reject, 'the call of ' + command + ' failed: ' + error);
        });
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return PromiseCtor.reject('listen: the handler must be a function');
    }
    const key = randomId();
    handlers.set(key, handler);
    return invoke('plugin:event|listen', { event: event, handler: key }).then(
      function (eventId) {
        return function unlisten() {
          handlers.delete(key);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
        };
      },
      function (error) {
        handlers.delete(key);
        throw error;
      });
  }

  const internals = Object.freeze({
    // Delivers an event to the listeners that the native side names as [id, handler key]:
    // those of this frame, then those of the same-origin frames inside it (the native side
    // reaches the top frame only; handler keys are random, so each frame finds its own).
    event: function (event, payload, targets) {
      for (let i = 0; i < targets.length; i++) {
        const handler = handlers.get(targets[i][1]);
        if (!handler) continue;
        try {
          handler({ event: event, id: targets[i][0], payload: payload });
        } catch (e) {
          setTimeout(function () { throw e; }, 0);
        }
      }
      for (let f = 0; f < window.frames.length; f++) {
        let inner = null;
        try {
          inner = window.frames[f].__CASEMENT_INTERNALS__;
        } catch (e) {
          continue;  // a frame of another origin
        }
        if (inner && inner !== internals) inner.event(event, payload, targets);
      }
    },
    // Keeps a large answer until its request finishes.
    reply: function (id, ok, value) {
      id = String(id);
      if (openCalls.has(id)) scriptAnswers.set(id, { ok: ok, value: value });
    },
  });

  const api = Object.freeze({ invoke: invoke, listen: listen });
  Object.defineProperty(window, '__CASEMENT__', {
    value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__CASEMENT_INTERNALS__', {
    value: internals, writable: false, configurable: false, enumerable: false });
})();
