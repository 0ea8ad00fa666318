// The program's side of the cloud's sign-in pages: winAppTovanaSSOProxy,
// whose methods ask the program through window.cefQuery with the
// SSO-prefixed requests. The program runs this script in a sign-in page
// that asks for it ("injectJS"), and may run it again: it only replaces
// the proxy. Where the page defines window.iovvu the proxy registers itself
// there.
//
// Every method returns a Promise: it resolves with the program's reply
// parsed as JSON ({} for an empty reply) and rejects with
// {errorCode, errorMessage}. The Google tokens do not come as a reply: the
// program calls the page's checkGooglePlusInfo({accessToken, refreshToken})
// once the user has signed in in the desktop browser.
//
// JL_JAVASCRIPT_VERSION:0.0.0.2_NEW_2015_07_13_13:12:53;
(function () {
  'use strict';

  var NO_BRIDGE = -1;

  // Sends "<name>:<JSON of params>" and waits for the one answer.
  function ask(name, params) {
    return new Promise(function (resolve, reject) {
      if (typeof window.cefQuery !== 'function') {
        reject({ errorCode: NO_BRIDGE, errorMessage: 'No connection to the program' });
        return;
      }
      var id = window.cefQuery({
        request: name + ':' + JSON.stringify(params || {}),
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

  window.winAppTovanaSSOProxy = {
    getAppInfo: function () { return ask('SSOgetAppInfo'); },
    // {ugcToken or token, closeCurrentTab, redirectURL}, or {error}.
    onUserSignIn: function (tokenInfo) { return ask('SSOonUserSignIn', tokenInfo); },
    // {closeCurrentTab}, or {error}.
    onUserSignOut: function (options) { return ask('SSOonUserSignOut', options); },
    getGoogleAuthTokens: function () { return ask('SSOgetGoogleAuthTokens'); }
  };

  if (window.iovvu && typeof window.iovvu.registerTovanaSSOProxy === 'function') {
    window.iovvu.registerTovanaSSOProxy(window.winAppTovanaSSOProxy);
  }
})();
