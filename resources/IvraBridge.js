// The program's side of the cloud web applications: proxy objects whose
// methods ask the program through window.cefQuery. A cloud page loads this
// script by name; where the page defines window.ivraService (or
// window.ovchannelService) the proxy registers itself there.
//
// Every method returns a Promise: it resolves with the program's reply
// parsed as JSON ({} for an empty reply) and rejects with
// {errorCode, errorMessage}. Pages outside the cloud origin the program
// trusts have no window.cefQuery; there every call rejects.
(function () {
  'use strict';

  var NO_BRIDGE = -1;

  // Sends "<name>" or "<name>:<JSON of params>" and waits for the one answer.
  function ask(name, params) {
    return new Promise(function (resolve, reject) {
      if (typeof window.cefQuery !== 'function') {
        reject({ errorCode: NO_BRIDGE, errorMessage: 'No connection to the program' });
        return;
      }
      var id = window.cefQuery({
        request: params === undefined ? name : name + ':' + JSON.stringify(params),
        persistent: true,
        onSuccess: function (response) {
          // One answer per query: the query is let go once it has come.
          window.cefQueryCancel(id);
          try {
            resolve(response ? JSON.parse(response) : {});
          } catch (e) {
            reject({ errorCode: NO_BRIDGE, errorMessage: 'The answer is not JSON' });
          }
        },
        onFailure: function (code, message) {
          reject({ errorCode: code, errorMessage: message });
        }
      });
    });
  }

  // The HTTP methods send the whole fetch options with the method named in
  // them: {url, body, headers, isRedirect}.
  function http(method) {
    return function (options) {
      var request = Object.assign({}, options, { method: method });
      return ask(method, request);
    };
  }

  window.winAppIvraProxy = {
    httpGet: http('httpGet'),
    httpPost: http('httpPost'),
    httpHead: http('httpHead'),
    getAppInfo: function () { return ask('getAppInfo', {}); },
    onUserSignIn: function (tokenInfo) { return ask('onUserSignIn', tokenInfo || {}); },
    onUserSignOut: function () { return ask('onUserSignOut', {}); },
    getConnectedDevice: function () { return ask('getConnectedDevice', {}); },
    showAppSettings: function () { return ask('showAppSettings', {}); },
    onUserRequestConnectToService: function (request) { return ask('onUserRequestConnectToService', request || {}); },
    onUserClickAd: function (ad) { return ask('onUserClickAd', ad || {}); },
    version: function () { return '2016_09_19'; }
  };

  // The video channel service: its fetches, and its play lists, which go to
  // the program's own https host as a form post (the address that the
  // sign-in bridge sets as JL_INTERNAL_SERVER_URL).
  window.winAppOvChannelProxy = {
    httpGet: http('httpGet'),
    playPlaylist: function (playlist) {
      if (!window.JL_INTERNAL_SERVER_URL) {
        return Promise.reject({ errorCode: NO_BRIDGE, errorMessage: 'No player address' });
      }
      return fetch(window.JL_INTERNAL_SERVER_URL + '?action=playlist', {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: 'data=' + encodeURIComponent(JSON.stringify(playlist))
      }).then(function () { return {}; });
    }
  };

  if (window.ivraService && typeof window.ivraService.registerProxy === 'function') {
    window.ivraService.registerProxy(window.winAppIvraProxy);
  }
  if (window.ovchannelService && typeof window.ovchannelService.registerProxy === 'function') {
    window.ovchannelService.registerProxy(window.winAppOvChannelProxy);
  }
})();
