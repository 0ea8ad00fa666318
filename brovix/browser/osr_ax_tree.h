#pragma once
// A model of a page's accessibility tree, built from the accessibility
// events of an off-screen browser: a list of dictionaries, each with its
// "event_type" ("layoutComplete" or "focus") and its "update" (the nodes,
// the root, a node to clear, the focus). Nodes are kept by id; a node's
// children are its list of child ids. UI thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_values.h"

namespace client {

class AxTreeModel;

struct AxTreeNode {
  int id = -1;
  std::string role, name, value, description;
  CefRect location;  // truncated from the event's numbers
  std::vector<int> child_ids;
  int offset_container_id = -1;  // the node the location is relative to
  CefRefPtr<CefDictionaryValue> attributes;

  // From a node dictionary; one without "id" changes nothing.
  void Update(const CefDictionaryValue& node);
};

class AxTreeModel {
 public:
  AxTreeModel(CefRefPtr<CefListValue> events, CefRefPtr<CefBrowser> browser);
  AxTreeModel(const AxTreeModel&) = delete;
  AxTreeModel& operator=(const AxTreeModel&) = delete;

  void Update(CefRefPtr<CefListValue> events);

  // Null when there is none.
  const AxTreeNode* root() const { return Node(root_id_); }
  const AxTreeNode* focused() const { return Node(focused_id_); }
  const AxTreeNode* Node(int id) const;
  size_t size() const { return nodes_.size(); }
  CefRefPtr<CefBrowser> browser() const { return browser_; }

 private:
  void UpdateLayout(const CefDictionaryValue& update);
  void UpdateNodes(const CefDictionaryValue& update);
  void Destroy(int id);

  int root_id_ = -1;
  int focused_id_ = -1;
  CefRefPtr<CefBrowser> browser_;
  std::map<int, std::unique_ptr<AxTreeNode>> nodes_;
};

}  // namespace client
