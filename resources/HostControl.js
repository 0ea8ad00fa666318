// The host-control dialogs, and the notice that a web video needs a
// receiver. The program runs this script followed by one
// call in whatever page the main window shows, so the dialogs live in a
// shadow tree of their own: the page's styles do not reach them and their
// look (jlStyle.css) does not reach the page. The style sheet, the
// translation script and its texts come from the program's https host,
// which secure pages load from as well. Names and addresses from other
// senders are shown as text, never as markup.
(function (global) {
  'use strict';
  if (global.tovanaHostControl) return;  // an earlier call defined everything

  var ORIGIN = 'https://tests/';
  var root = null;
  var dialogs = {};

  function translate(key) {
    return global.jlI18next ? global.jlI18next.t(key) : key;
  }

  function applyTexts(scope) {
    scope.querySelectorAll('[data-i18n]').forEach(function (node) {
      node.textContent = translate(node.getAttribute('data-i18n'));
    });
  }

  // The translations: the page's translation object once its texts are in,
  // loaded first when the page has none.
  function loadTexts() {
    var whenReady = function () {
      global.jlI18next.ready(function () { applyTexts(root); });
    };
    if (global.jlI18next) {
      whenReady();
      return;
    }
    var script = document.createElement('script');
    script.src = ORIGIN + 'jlI18next.js';
    script.addEventListener('load', whenReady);
    (document.head || document.documentElement).appendChild(script);
  }

  function shadowRoot() {
    if (root) return root;
    var host = document.createElement('div');
    host.id = 'tovana-hostcontrol';
    (document.body || document.documentElement).appendChild(host);
    root = host.attachShadow({mode: 'open'});
    var style = document.createElement('link');
    style.id = 'jlStyle';
    style.rel = 'stylesheet';
    style.href = ORIGIN + 'jlStyle.css';
    root.appendChild(style);
    loadTexts();
    return root;
  }

  function element(tag, className, key) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (key) {
      node.setAttribute('data-i18n', key);
      node.textContent = translate(key);
    }
    return node;
  }

  function send(id) {
    if (global.app && app.sendMessage) app.sendMessage('HostControl', [JSON.stringify({id: id})]);
  }

  function hide(name) {
    if (dialogs[name]) dialogs[name].hidden = true;
  }

  // One dialog, built at its first use and shown again later. `buttons`
  // lists [label key, id sent]; an id of null only closes the dialog.
  function dialog(name, messageKey, withGuest, buttons) {
    var overlay = dialogs[name];
    if (!overlay) {
      overlay = element('div', 'tovana-overlay');
      overlay.setAttribute('data-dialog', name);
      var box = element('div', 'tovana-dialog');
      box.setAttribute('role', 'alertdialog');
      var message = element('p', 'tovana-dialog-message');
      if (messageKey) message.appendChild(element('span', null, messageKey));
      if (withGuest) {
        message.appendChild(document.createElement('br'));
        message.appendChild(element('span', 'tovana-guest-name'));
        message.appendChild(document.createTextNode(' from '));
        message.appendChild(element('span', 'tovana-guest-ip'));
      }
      if (!messageKey) message.appendChild(element('span', 'tovana-spinner'));
      box.appendChild(message);
      var row = element('div', 'tovana-dialog-buttons');
      buttons.forEach(function (button) {
        var b = element('button', 'tovana-button', button[0]);
        b.type = 'button';
        if (button[1]) b.setAttribute('data-send', button[1]);
        b.addEventListener('click', function () {
          overlay.hidden = true;
          if (button[1]) send(button[1]);
        });
        row.appendChild(b);
      });
      box.appendChild(row);
      overlay.appendChild(box);
      shadowRoot().appendChild(overlay);
      dialogs[name] = overlay;
    }
    overlay.hidden = false;
    return overlay;
  }

  function guestDialog(name, messageKey, buttons, guestName, ip) {
    var overlay = dialog(name, messageKey, true, buttons);
    overlay.querySelector('.tovana-guest-name').textContent = String(guestName);
    overlay.querySelector('.tovana-guest-ip').textContent = String(ip);
  }

  global.openWaitHostDialog = function () {
    dialog('wait', 'hostcontrol.waitPermission', false, [['hostcontrol.cancel', 'CancelWait']]);
  };
  global.openGuestRequestDialog = function (name, ip) {
    guestDialog('guest', 'hostcontrol.allowRequest',
                [['hostcontrol.allow', 'AllowGuest'], ['hostcontrol.deny', 'DenyGuest']], name, ip);
  };
  global.openGuestRequestDialogV2 = function (name, ip) {
    guestDialog('guestV2', 'hostcontrol.allowRequest',
                [['hostcontrol.fullscreen', 'FullScreenGuest'], ['hostcontrol.share', 'AllowGuest'],
                 ['hostcontrol.deny', 'DenyGuest']], name, ip);
  };
  global.openFullScreenGuestRequestDialogV2 = function (name, ip) {
    guestDialog('guestFullScreen', 'hostcontrol.allowFullScreenRequest',
                [['hostcontrol.allow', 'AllowGuestFullScreen'], ['hostcontrol.deny', 'DenyGuestFullScreen']],
                name, ip);
  };
  global.openDeniedRequestDialog = function () {
    dialog('denied', 'hostcontrol.hostDenied', false, [['hostcontrol.ok', null]]);
  };
  // A web video was found while no receiver is connected.
  global.openReceiverNeededDialog = function () {
    dialog('receiverNeeded', 'mediastreaming.needReceiver', false, [['hostcontrol.ok', null]]);
  };
  global.showProgress = function () {
    dialog('progress', null, false, []);
  };
  global.closeGuestRequestDialog = function () {
    hide('guest');
    hide('guestV2');
    hide('guestFullScreen');
  };
  global.closeWaitHostDialog = function () { hide('wait'); };
  global.closeDeniedRequestDialog = function () { hide('denied'); };
  global.tovanaHostControl = true;
})(window);
