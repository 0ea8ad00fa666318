// The translations of the dialogs the program shows inside other pages
// (HostControl.js): window.jlI18next reads the program's texts for the
// page's language from its https host, which secure pages may read too.
// A key is a dotted path in the texts ("hostcontrol.allow" is
// texts.hostcontrol.allow); a key without a text stands for itself.
(function (global) {
  'use strict';
  if (global.jlI18next) return;

  var LOAD_PATH = 'https://tests/locales/__lng__/__ns__.json';
  var NAMESPACE = 'translation';
  var texts = {};
  var loaded = false;
  var waiting = [];

  // The language part of the page's language tag ("en" of "en-US").
  var language = String(navigator.language || 'en').toLowerCase().split('-')[0] || 'en';

  function finish(found) {
    texts = found && typeof found === 'object' ? found : {};
    loaded = true;
    waiting.splice(0).forEach(function (callback) { callback(); });
  }

  global.jlI18next = {
    language: language,
    t: function (key) {
      var value = String(key).split('.').reduce(function (node, part) {
        return node && typeof node === 'object' ? node[part] : undefined;
      }, texts);
      return typeof value === 'string' ? value : key;
    },
    // Calls back once the texts are in (or known to be missing).
    ready: function (callback) {
      if (loaded) callback();
      else waiting.push(callback);
    }
  };

  fetch(LOAD_PATH.replace('__lng__', encodeURIComponent(language)).replace('__ns__', NAMESPACE))
    .then(function (reply) { return reply.ok ? reply.json() : {}; })
    .then(finish, function () { finish({}); });
})(window);
