/*
 * Builds an accessibility tree of the page in a WebKit view by running a script in it, and hands
 * the result to a CEF accessibility handler as one "layoutComplete" event. SendAccessibilityTree
 * starts the script asynchronously and passes a heap-allocated Pending to the completion callback.
 * The callback converts the script's nested-array answer through EventsOf, which uses NodeOf and
 * the small index readers. The root id of each tree sent is stored on the view's GObject data, so
 * the next update can clear that tree first.
 */
#include "cef/accessibility_snapshot.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "cef/cef_internal.h"

namespace cef_internal {
namespace {

// Returns [root id, focused id, nodes...], each node [id, role, name,
// value, x, y, width, height, child ids...]; ids count from 1 in document
// order.
const char kScript[] = R"JS((function () {
  var implied = { A: 'link', BUTTON: 'button', H1: 'heading', H2: 'heading', H3: 'heading', H4: 'heading',
    H5: 'heading', H6: 'heading', IMG: 'img', SELECT: 'combobox', TEXTAREA: 'textbox', UL: 'list', OL: 'list',
    LI: 'listitem', NAV: 'navigation', MAIN: 'main', P: 'paragraph', TABLE: 'table', TR: 'row', TD: 'cell',
    TH: 'columnheader', FORM: 'form', LABEL: 'label', OPTION: 'option', DIALOG: 'dialog' };
  var inputs = { checkbox: 'checkbox', radio: 'radio', range: 'slider', button: 'button', submit: 'button',
    reset: 'button', hidden: '' };
  function roleOf(e) {
    var explicit = e.getAttribute('role');
    if (explicit) return explicit.split(' ')[0];
    if (e.tagName === 'INPUT') { var t = (e.type || 'text').toLowerCase(); return t in inputs ? inputs[t] : 'textbox'; }
    if (e.tagName === 'A' && !e.hasAttribute('href')) return '';
    return implied[e.tagName] || '';
  }
  function text(s) { return (s || '').replace(/\s+/g, ' ').trim(); }
  function nameOf(e, role) {
    if (e.hasAttribute('aria-label')) return text(e.getAttribute('aria-label'));
    var by = e.getAttribute('aria-labelledby');
    if (by) return text(by.split(' ').map(function (id) {
      var l = document.getElementById(id); return l ? l.textContent : ''; }).join(' '));
    if (e.tagName === 'IMG') return text(e.getAttribute('alt'));
    if (e.labels && e.labels.length) return text(e.labels[0].textContent);
    if (/^(link|button|heading|listitem|option|cell|columnheader|checkbox|radio|label|tab|menuitem)$/.test(role))
      return text(e.textContent);
    return text(e.getAttribute('title'));
  }
  var nodes = [], next = 1;
  function visit(e) {
    var style = window.getComputedStyle(e);
    if (style.display === 'none' || style.visibility === 'hidden' || e.getAttribute('aria-hidden') === 'true')
      return [];
    var kids = [];
    for (var c = e.firstElementChild; c; c = c.nextElementSibling)
      if (c.tagName !== 'SCRIPT' && c.tagName !== 'STYLE') kids = kids.concat(visit(c));
    var role = e === document.body ? 'rootWebArea' : roleOf(e);
    if (!role) return kids;
    var r = e.getBoundingClientRect();
    var value = 'value' in e && role !== 'button' && role !== 'listitem' ? String(e.value) : '';
    var node = [next++, role, e === document.body ? text(document.title) : nameOf(e, role), value,
                r.left, r.top, r.width, r.height].concat(kids);
    node.element = e;
    nodes.push(node);
    return [node[0]];
  }
  if (!document.body) return [];
  var root = visit(document.body)[0];
  var focused = root;
  nodes.forEach(function (n) { if (n.element === document.activeElement) focused = n[0]; delete n.element; });
  return [root, focused].concat(nodes);
})())JS";

// Reads a list element as an integer; anything that is not a number gives -1.
int Int(JSCValue* list, unsigned index) {
  JSCValue* v = jsc_value_object_get_property_at_index(list, index);
  const int i = jsc_value_is_number(v) ? jsc_value_to_int32(v) : -1;
  g_object_unref(v);
  return i;
}

// Reads a list element as a double; a non-number gives 0, so a missing coordinate becomes 0.
double Number(JSCValue* list, unsigned index) {
  JSCValue* v = jsc_value_object_get_property_at_index(list, index);
  const double d = jsc_value_is_number(v) ? jsc_value_to_double(v) : 0;
  g_object_unref(v);
  return d;
}

std::string String(JSCValue* list, unsigned index) {
  return TakeScriptString(jsc_value_object_get_property_at_index(list, index));
}

// A non-number or non-positive length gives 0, so loops bounded by it simply do not run.
unsigned Length(JSCValue* list) {
  JSCValue* v = jsc_value_object_get_property(list, "length");
  const int n = jsc_value_is_number(v) ? jsc_value_to_int32(v) : 0;
  g_object_unref(v);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

// A script node is laid out as [id, role, name, value, x, y, width, height, child ids...]. For
// example, [3, 'link', 'Home', '', 10, 20, 50, 16, 4, 5] gives id 3, location {10, 20, 50, 16} and
// child_ids [4, 5].
CefRefPtr<CefDictionaryValue> NodeOf(JSCValue* node) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetInt("id", Int(node, 0));
  d->SetString("role", String(node, 1));
  CefRefPtr<CefDictionaryValue> attributes = CefDictionaryValue::Create();
  attributes->SetString("name", String(node, 2));
  attributes->SetString("value", String(node, 3));
  d->SetDictionary("attributes", attributes);
  CefRefPtr<CefDictionaryValue> location = CefDictionaryValue::Create();
  const char* keys[] = {"x", "y", "width", "height"};
  // Positions 4 to 7 map in order onto x, y, width and height.
  for (unsigned i = 0; i < 4; ++i) location->SetDouble(keys[i], Number(node, 4 + i));
  d->SetDictionary("location", location);
  CefRefPtr<CefListValue> children = CefListValue::Create();
  // Child ids start at position 8 and run to the end of the node array.
  for (unsigned i = 8, n = Length(node); i < n; ++i) children->SetInt(children->GetSize(), Int(node, i));
  d->SetList("child_ids", children);
  return d;
}

// The root id of the last tree sent for a view, kept on the view.
constexpr char kLastRootKey[] = "tovana-accessibility-root";

// The script's answer as the layer's event list, which replaces the tree
// whose root was `last_root` (0: none sent yet); null when it gave none.
CefRefPtr<CefListValue> EventsOf(JSCValue* answer, int last_root) {
  // Yields null for a failed evaluation, a non-array answer, or fewer than three entries. An
  // example is [undefined, undefined], which the script returns when the body itself is hidden and
  // so yields no node.
  if (!answer || !jsc_value_is_array(answer) || Length(answer) < 3) return nullptr;
  CefRefPtr<CefListValue> nodes = CefListValue::Create();
  // Entries 0 and 1 are the root and focus ids, so nodes start at 2. Entries that are not arrays
  // are skipped.
  for (unsigned i = 2, n = Length(answer); i < n; ++i) {
    JSCValue* node = jsc_value_object_get_property_at_index(answer, i);
    if (jsc_value_is_array(node)) nodes->SetDictionary(nodes->GetSize(), NodeOf(node));
    g_object_unref(node);
  }
  CefRefPtr<CefDictionaryValue> tree_data = CefDictionaryValue::Create();
  // The script falls back to the root id when no node holds the active element.
  tree_data->SetInt("focus_id", Int(answer, 1));
  CefRefPtr<CefDictionaryValue> update = CefDictionaryValue::Create();
  update->SetBool("has_tree_data", true);
  update->SetDictionary("tree_data", tree_data);
  // The tree is read whole each time: the last one goes first, all of it
  // (its root, whose id is not the new root's once the page has changed).
  if (last_root > 0) update->SetInt("node_id_to_clear", last_root);
  update->SetInt("root_id", Int(answer, 0));
  update->SetList("nodes", nodes);
  CefRefPtr<CefDictionaryValue> event = CefDictionaryValue::Create();
  event->SetString("event_type", "layoutComplete");
  event->SetDictionary("update", update);
  CefRefPtr<CefListValue> events = CefListValue::Create();
  // The handler receives a list with exactly one event.
  events->SetDictionary(0, event);
  return events;
}

// Keeps the handler (and browser) referenced until the asynchronous callback runs.
struct Pending {
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefAccessibilityHandler> handler;
};

}  // namespace

void SendAccessibilityTree(WebKitWebView* view, CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefAccessibilityHandler> handler) {
  // Without a view or a handler nothing is evaluated, and the last stored root stays as it was.
  if (!view || !handler) return;
  webkit_web_view_evaluate_javascript(
      view, kScript, -1, "tovana-accessibility", nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        // Taking ownership here frees the Pending on every path through the callback.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        // No error out-parameter is passed, so a failed evaluation shows up only as a null answer,
        // which EventsOf turns into no event.
        JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        // When no data has been stored yet, this reads as 0, which means no earlier tree to clear.
        const int last_root = GPOINTER_TO_INT(g_object_get_data(object, kLastRootKey));
        if (CefRefPtr<CefListValue> events = EventsOf(answer, last_root)) {
          // The new root is stored only when events were built. A failed evaluation therefore
          // leaves the previous root to be cleared by the next successful update.
          g_object_set_data(object, kLastRootKey, GINT_TO_POINTER(Int(answer, 0)));
          pending->handler->OnAccessibilityTreeChange(events);
        }
        // The answer is released only after its root id has been read above.
        if (answer) g_object_unref(answer);
      },
      new Pending{browser, handler});
}

}  // namespace cef_internal
