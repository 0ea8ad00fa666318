// The texts of the program's pages. Elements name a translation key in
// data-i18n (their text) or data-i18n-title (their title); keys are looked up
// in lang/translation.json ("privacy.title" is texts.privacy.title) and a key
// without a translation shows as itself.
var tovanaTexts = (function () {
  'use strict';
  var texts = {};

  function tr(key) {
    var text = key.split('.').reduce(function (node, part) {
      return node && typeof node === 'object' ? node[part] : undefined;
    }, texts);
    return typeof text === 'string' ? text : key;
  }

  function show(root) {
    root = root || document;
    root.querySelectorAll('[data-i18n]').forEach(function (node) {
      node.textContent = tr(node.getAttribute('data-i18n'));
    });
    root.querySelectorAll('[data-i18n-title]').forEach(function (node) {
      node.title = tr(node.getAttribute('data-i18n-title'));
    });
  }

  // Shows the keys at once and the texts once they are read; `done` runs
  // after that.
  function load(done) {
    show();
    fetch('http://tests/lang/translation.json').then(function (reply) { return reply.json(); })
      .then(function (loaded) {
        texts = loaded || {};
        show();
        if (done) done();
      }, function () {});
  }

  return {tr: tr, show: show, load: load};
})();
