// The page side of the bridge, run at document start in every frame: window.__CASEMENT__
// with invoke(command, args) and listen(event, handler).
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__CASEMENT__')) return;

  // Taken now, before the page's own scripts can replace them. The code below calls no
  // method through its object (a page may replace Map.prototype.get, Function.prototype.call,
  // getters of window, ...): each one is taken here and called through `uncurry`.
  const self = window;
  const describe = Object.getOwnPropertyDescriptor;
  const prototypeOf = Object.getPrototypeOf;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const fetchFn = uncurry(self.fetch);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const MapCtor = Map;
  const SetCtor = Set;
  const PromiseCtor = Promise;
  const Uint32ArrayCtor = Uint32Array;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const ArrayBufferCtor = ArrayBuffer;
  const encode = encodeURIComponent;
  const cryptoObj = self.crypto;
  const randomFill = uncurry(cryptoObj.getRandomValues);
  const mapGet = uncurry(MapCtor.prototype.get);
  const mapSet = uncurry(MapCtor.prototype.set);
  const mapDelete = uncurry(MapCtor.prototype.delete);
  const mapSize = uncurry(getterOf(MapCtor.prototype, 'size'));
  const setAdd = uncurry(SetCtor.prototype.add);
  const setHas = uncurry(SetCtor.prototype.has);
  const setDelete = uncurry(SetCtor.prototype.delete);
  const then = uncurry(PromiseCtor.prototype.then);
  const responseStatus = uncurry(getterOf(Response.prototype, 'status'));
  const responseText = uncurry(Response.prototype.text);
  const frameCount = uncurry(getterOf(self, 'length'));
  const callLater = uncurry(self.setTimeout);
  const ENDPOINT = 'casement-ipc://localhost/';
  const isTop = self === self.top;

  // Answers that came by script (large ones), waiting for their request to finish; only
  // calls of this document that are still open take one.
  const scriptAnswers = new MapCtor();
  const openCalls = new SetCtor();
  // Call ids: a random prefix per document and a counter.
  const callPrefix = randomId() + '-';
  let callCount = 0;
  // The endpoint address of each command called so far.
  const urls = new MapCtor();
  // The page's event handlers by their key.
  const handlers = new MapCtor();

  // The getter of `name` on `object` or the nearest of its prototypes.
  function getterOf(object, name) {
    for (let o = object; o !== null; o = prototypeOf(o)) {
      const d = describe(o, name);
      if (d) return d.get;
    }
    return undefined;
  }

  function randomId() {
    const words = new Uint32ArrayCtor(2);
    randomFill(cryptoObj, words);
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
      setAdd(openCalls, id);
      const settle = function (fn, value) {
        setDelete(openCalls, id);
        mapDelete(scriptAnswers, id);
        fn(value);
      };
      let base = mapGet(urls, command);
      if (base === undefined) {
        base = ENDPOINT + encode(command) + (isTop ? '?top=1&id=' : '?id=');
        if (mapSize(urls) < 512) mapSet(urls, command, base);
      }
      // A JSON body's length lets the native side read it into one buffer at once.
      const url = type === 'application/json' ? base + id + '&n=' + body.length : base + id;
      const failed = function (error) {
        settle(reject, 'the call of ' + command + ' failed: ' + error);
      };
      then(fetchFn(self, url, { method: 'POST', body: body, headers: { 'Content-Type': type } }),
        function (response) {
          const status = responseStatus(response);
          if (status === 202) {
            const answer = mapGet(scriptAnswers, id);
            if (!answer) settle(reject, 'the answer to ' + command + ' was lost');
            else settle(answer.ok ? resolve : reject, answer.value);
            return;
          }
          then(responseText(response), function (text) {
            settle(status === 200 ? resolve : reject, readAnswer(text));
          }, failed);
        },
        failed);
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return PromiseCtor.reject('listen: the handler must be a function');
    }
    const key = randomId();
    mapSet(handlers, key, handler);
    return then(invoke('plugin:event|listen', { event: event, handler: key }),
      function (eventId) {
        return function unlisten() {
          mapDelete(handlers, key);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
        };
      },
      function (error) {
        mapDelete(handlers, key);
        throw error;
      });
  }

  const internals = Object.freeze({
    // Delivers an event to the listeners that the native side names as [id, handler key]:
    // those of this frame, then those of the same-origin frames inside it (the native side
    // reaches the top frame only; handler keys are random, so each frame finds its own).
    event: function (event, payload, targets) {
      for (let i = 0; i < targets.length; i++) {
        const target = targets[i];
        const handler = mapGet(handlers, target[1]);
        if (handler === undefined) continue;
        try {
          handler({ event: event, id: target[0], payload: payload });
        } catch (e) {
          callLater(self, function () { throw e; }, 0);
        }
      }
      const count = frameCount(self);
      for (let f = 0; f < count; f++) {
        let inner = null;
        try {
          inner = self[f].__CASEMENT_INTERNALS__;
        } catch (e) {
          continue;  // a frame of another origin, or one gone meanwhile
        }
        if (inner && inner !== internals) inner.event(event, payload, targets);
      }
    },
    // Keeps a large answer until its request finishes. It comes as one JSON object, {id, ok,
    // value: [the answer]}, whose members the engine's JSON reader defined (it runs no setter
    // and no getter). Only an open call of this document takes it: a document that replaced
    // the caller's has no open call with the caller's id, whatever its page has done.
    reply: function (answer) {
      if (typeof answer !== 'object' || answer === null) return;
      const id = answer.id;
      const value = answer.value;
      if (typeof id === 'string' && setHas(openCalls, id) && isArray(value))
        mapSet(scriptAnswers, id, { ok: answer.ok === true, value: value[0] });
    },
  });

  const api = Object.freeze({ invoke: invoke, listen: listen });
  Object.defineProperty(window, '__CASEMENT__', {
    value: api, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__CASEMENT_INTERNALS__', {
    value: internals, writable: false, configurable: false, enumerable: false });
})();
