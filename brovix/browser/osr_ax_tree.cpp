/*
 * Keeps a map from id to node, fed by lists of accessibility events. Layout events may clear a
 * subtree, then set the root and focus, then merge node updates; focus events set the focused id
 * and merge theirs. Each node update changes only the fields present, so a partial update keeps
 * earlier values. Entries that are not dictionaries, or that lack the needed keys, are skipped.
 */
#include "brovix/browser/osr_ax_tree.h"

namespace client {

void AxTreeNode::Update(const CefDictionaryValue& node) {
  // A node entry without an id is ignored entirely.
  if (!node.HasKey("id")) return;
  id = node.GetInt("id");
  if (node.HasKey("role")) role = node.GetString("role");
  // The list is cleared first, so a present key always replaces the previous children rather than
  // adding to them.
  if (node.HasKey("child_ids")) {
    child_ids.clear();
    if (CefRefPtr<CefListValue> ids = node.GetList("child_ids"))
      for (size_t i = 0; i < ids->GetSize(); ++i) child_ids.push_back(ids->GetInt(i));
  }
  if (node.GetType("location") == VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> l = node.GetDictionary("location");
    // Coordinates arrive as doubles and are truncated towards zero: 10.7 becomes 10, and -0.5
    // becomes 0.
    location = {static_cast<int>(l->GetDouble("x")), static_cast<int>(l->GetDouble("y")),
                static_cast<int>(l->GetDouble("width")), static_cast<int>(l->GetDouble("height"))};
  }
  if (node.HasKey("offset_container_id")) offset_container_id = node.GetInt("offset_container_id");
  if (node.GetType("attributes") == VTYPE_DICTIONARY) {
    // The whole attributes dictionary is kept. Name, value and description are copied out only
    // when present, so absent ones keep their older text.
    attributes = node.GetDictionary("attributes");
    if (attributes->HasKey("name")) name = attributes->GetString("name");
    if (attributes->HasKey("value")) value = attributes->GetString("value");
    if (attributes->HasKey("description")) description = attributes->GetString("description");
  }
}

AxTreeModel::AxTreeModel(CefRefPtr<CefListValue> events, CefRefPtr<CefBrowser> browser) : browser_(browser) {
  Update(events);
}

const AxTreeNode* AxTreeModel::Node(int id) const {
  // -1 means no node and skips the lookup.
  const auto it = id == -1 ? nodes_.end() : nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

void AxTreeModel::Update(CefRefPtr<CefListValue> events) {
  if (!events) return;
  for (size_t i = 0; i < events->GetSize(); ++i) {
    if (events->GetType(i) != VTYPE_DICTIONARY) continue;
    CefRefPtr<CefDictionaryValue> event = events->GetDictionary(i);
    if (!event->HasKey("event_type") || event->GetType("update") != VTYPE_DICTIONARY) continue;
    const std::string type = event->GetString("event_type");
    CefRefPtr<CefDictionaryValue> update = event->GetDictionary("update");
    if (type == "layoutComplete") {
      UpdateLayout(*update);
    } else if (type == "focus" && event->HasKey("id")) {
      focused_id_ = event->GetInt("id");
      UpdateNodes(*update);
    }
  }
}

void AxTreeModel::UpdateLayout(const CefDictionaryValue& update) {
  CefRefPtr<CefDictionaryValue> tree_data;
  // tree_data is used only when has_tree_data is true and the entry is a dictionary.
  if (update.GetBool("has_tree_data") && update.GetType("tree_data") == VTYPE_DICTIONARY)
    tree_data = update.GetDictionary("tree_data");
  if (update.HasKey("node_id_to_clear")) {
    const int clear = update.GetInt("node_id_to_clear");
    // Clearing the root unsets root_id_; a root_id in the same update sets it again below.
    if (clear == root_id_) root_id_ = -1;
    Destroy(clear);
  }
  if (update.HasKey("root_id")) root_id_ = update.GetInt("root_id");
  if (tree_data && tree_data->HasKey("focus_id")) focused_id_ = tree_data->GetInt("focus_id");
  UpdateNodes(update);
}

void AxTreeModel::UpdateNodes(const CefDictionaryValue& update) {
  if (update.GetType("nodes") != VTYPE_LIST) return;
  CefRefPtr<CefListValue> nodes = update.GetList("nodes");
  for (size_t i = 0; i < nodes->GetSize(); ++i) {
    if (nodes->GetType(i) != VTYPE_DICTIONARY) continue;
    CefRefPtr<CefDictionaryValue> node = nodes->GetDictionary(i);
    if (!node->HasKey("id")) continue;
    // operator[] inserts an empty slot for an unseen id; the node is created there and then
    // filled.
    std::unique_ptr<AxTreeNode>& known = nodes_[node->GetInt("id")];
    if (!known) known = std::make_unique<AxTreeNode>();
    known->Update(*node);
  }
}

void AxTreeModel::Destroy(int id) {
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  // Out of the map before its children go: a node listed among its own
  // descendants is not visited twice.
  std::unique_ptr<AxTreeNode> node = std::move(it->second);
  nodes_.erase(it);
  for (int child : node->child_ids) Destroy(child);
}

}  // namespace client
