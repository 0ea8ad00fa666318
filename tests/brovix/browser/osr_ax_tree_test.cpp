// The accessibility tree model: events build, update, focus and clear it;
// malformed events change nothing.
#include "brovix/browser/osr_ax_tree.h"

#include <gtest/gtest.h>

namespace {

using client::AxTreeModel;

// Builds a node in the shape the model reads: an integer "id", a string "role", the name nested
// under "attributes", and "child_ids" filled by appending each child at index GetSize(), so the
// order given is kept; for example Node(3, "list", "", {4, 5}) gives child_ids [4, 5].
CefRefPtr<CefDictionaryValue> Node(int id, const char* role, const char* name, std::vector<int> children = {}) {
  CefRefPtr<CefDictionaryValue> node = CefDictionaryValue::Create();
  node->SetInt("id", id);
  node->SetString("role", role);
  CefRefPtr<CefDictionaryValue> attributes = CefDictionaryValue::Create();
  attributes->SetString("name", name);
  node->SetDictionary("attributes", attributes);
  CefRefPtr<CefListValue> ids = CefListValue::Create();
  for (int child : children) ids->SetInt(ids->GetSize(), child);
  node->SetList("child_ids", ids);
  return node;
}

// One event of `type` whose update holds `fields` and the nodes.
CefRefPtr<CefListValue> Event(const char* type, CefRefPtr<CefDictionaryValue> update,
                              std::vector<CefRefPtr<CefDictionaryValue>> nodes = {}) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (auto& n : nodes) list->SetDictionary(list->GetSize(), n);
  // The "nodes" key is set only when nodes are passed, so the clearing, tree-data and focus events
  // carry no "nodes" key at all.
  if (!nodes.empty()) update->SetList("nodes", list);
  CefRefPtr<CefDictionaryValue> event = CefDictionaryValue::Create();
  event->SetString("event_type", type);
  event->SetDictionary("update", update);
  CefRefPtr<CefListValue> events = CefListValue::Create();
  // The result is always a one-event list with the event at index 0, which is why the focus case
  // below reaches it with GetDictionary(0).
  events->SetDictionary(0, event);
  return events;
}

// Each pair becomes an integer field of the update, such as {{"root_id", 1}}; Update({}) gives an
// empty dictionary for events whose content is added afterwards.
CefRefPtr<CefDictionaryValue> Update(std::initializer_list<std::pair<const char*, int>> ints) {
  CefRefPtr<CefDictionaryValue> update = CefDictionaryValue::Create();
  for (const auto& i : ints) update->SetInt(i.first, i.second);
  return update;
}

// A document with a heading and a list of two items.
AxTreeModel MakeTree() {
  // Root 1 holds 2 (heading "Title") and 3 (an unnamed list), and 3 holds 4 ("one") and 5 ("two");
  // the parent is listed before its children, and no focus is given.
  return AxTreeModel(Event("layoutComplete", Update({{"root_id", 1}}),
                           {Node(1, "rootWebArea", "Page", {2, 3}), Node(2, "heading", "Title"),
                            Node(3, "list", "", {4, 5}), Node(4, "listitem", "one"), Node(5, "listitem", "two")}),
                     nullptr);
}

TEST(AxTreeModel, ALayoutBuildsTheTreeAndLaterEventsUpdateIt) {
  AxTreeModel tree = MakeTree();
  ASSERT_TRUE(tree.root());
  EXPECT_EQ(tree.root()->role, "rootWebArea");
  EXPECT_EQ(tree.root()->child_ids, (std::vector<int>{2, 3}));
  EXPECT_EQ(tree.Node(5)->name, "two");
  EXPECT_FALSE(tree.focused());
  // An id that was never sent, here -1, finds no node.
  EXPECT_FALSE(tree.Node(-1));

  // A node's known fields change; the rest stay.
  CefRefPtr<CefDictionaryValue> renamed = CefDictionaryValue::Create();
  // The update names node 2 and gives only a name and a location, with no role or child_ids, so
  // the check on its role shows that missing fields keep their old values.
  renamed->SetInt("id", 2);
  CefRefPtr<CefDictionaryValue> attributes = CefDictionaryValue::Create();
  attributes->SetString("name", "New title");
  renamed->SetDictionary("attributes", attributes);
  CefRefPtr<CefDictionaryValue> location = CefDictionaryValue::Create();
  // Each of x, y, width and height is 7.9, and the expected CefRect{7, 7, 7, 7} shows truncation
  // rather than rounding to 8.
  for (const char* key : {"x", "y", "width", "height"}) location->SetDouble(key, 7.9);
  renamed->SetDictionary("location", location);
  tree.Update(Event("layoutComplete", Update({}), {renamed}));
  EXPECT_EQ(tree.Node(2)->name, "New title");
  EXPECT_EQ(tree.Node(2)->role, "heading");
  EXPECT_EQ(tree.Node(2)->location, (CefRect{7, 7, 7, 7})) << "locations are truncated";

  // Focus from the tree data, then from a focus event.
  CefRefPtr<CefDictionaryValue> with_data = Update({});
  with_data->SetBool("has_tree_data", true);
  // The focus is read from "tree_data" only when "has_tree_data" is true; focus_id 4 is the item
  // named "one".
  with_data->SetDictionary("tree_data", Update({{"focus_id", 4}}));
  tree.Update(Event("layoutComplete", with_data));
  EXPECT_EQ(tree.focused()->name, "one");
  CefRefPtr<CefListValue> focus = Event("focus", Update({}));
  // A focus event carries its id on the event itself, beside "update"; the "focus without id" case
  // below shows that without it focus stays unset.
  focus->GetDictionary(0)->SetInt("id", 5);
  tree.Update(focus);
  EXPECT_EQ(tree.focused()->name, "two");
}

TEST(AxTreeModel, ClearingANodeTakesItsDescendantsAndTheRoot) {
  const struct {
    int clear;
    std::vector<int> left;
    bool root_left;
  } cases[] = {{3, {1, 2}, true}, {1, {}, false}, {9, {1, 2, 3, 4, 5}, true}};
  for (const auto& c : cases) {
    AxTreeModel tree = MakeTree();
    tree.Update(Event("layoutComplete", Update({{"node_id_to_clear", c.clear}})));
    std::vector<int> left;
    for (int id = 1; id <= 5; ++id)
      if (tree.Node(id)) left.push_back(id);
    EXPECT_EQ(left, c.left) << "clearing " << c.clear;
    EXPECT_EQ(tree.root() != nullptr, c.root_left) << "clearing " << c.clear;
  }
  // A node listed among its own descendants is cleared once.
  AxTreeModel looped(
      Event("layoutComplete", Update({{"root_id", 1}}), {Node(1, "group", "", {2}), Node(2, "group", "", {1})}),
      nullptr);
  // Nodes 1 and 2 each list the other as a child, and the expected size of 0 requires that the
  // clear still ends with both removed.
  looped.Update(Event("layoutComplete", Update({{"node_id_to_clear", 1}})));
  EXPECT_EQ(looped.size(), 0u);
}

TEST(AxTreeModel, MalformedEventsChangeNothing) {
  CefRefPtr<CefListValue> no_update = CefListValue::Create();
  CefRefPtr<CefDictionaryValue> event = CefDictionaryValue::Create();
  event->SetString("event_type", "layoutComplete");
  no_update->SetDictionary(0, event);
  CefRefPtr<CefListValue> not_a_dictionary = CefListValue::Create();
  not_a_dictionary->SetInt(0, 3);
  // This is a full node 2 with role "button" and name "Changed" but no "id"; the checks below fail
  // if it overwrote the heading.
  CefRefPtr<CefDictionaryValue> no_id = Node(2, "button", "Changed");
  no_id->Remove("id");
  const struct {
    const char* what;
    CefRefPtr<CefListValue> events;
  } cases[] = {{"null", nullptr},
               {"no update", no_update},
               {"not a dictionary", not_a_dictionary},
               {"focus without id", Event("focus", Update({}), {Node(2, "button", "Changed")})},
               {"node without id", Event("layoutComplete", Update({}), {no_id})},
               {"unknown event", Event("scrolled", Update({{"root_id", 4}}))}};
  for (const auto& c : cases) {
    // Each malformed input gets a fresh tree, and all five nodes, the root, the heading and the
    // absence of focus are checked after it.
    AxTreeModel tree = MakeTree();
    tree.Update(c.events);
    EXPECT_EQ(tree.root()->id, 1) << c.what;
    EXPECT_EQ(tree.Node(2)->role, "heading") << c.what;
    EXPECT_EQ(tree.Node(2)->name, "Title") << c.what;
    EXPECT_FALSE(tree.focused()) << c.what;
    EXPECT_EQ(tree.size(), 5u) << c.what;
  }
}

}  // namespace
