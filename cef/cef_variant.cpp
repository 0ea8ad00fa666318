/*
 * Converts argument lists to and from GVariant trees. ValueToVariant, ListBody and DictToVariant
 * call one another to write each value in its GVariant shape, and VariantToValue reads those
 * shapes back. Both directions carry a depth and stop at kMaxDepth, turning deeper containers into
 * null. A round trip can change a value: a string that is not valid UTF-8 comes back as binary,
 * and a dictionary key that is not valid UTF-8 is dropped.
 */
#include "cef/cef_variant.h"

namespace cef_internal {
namespace {

// Nested containers deeper than this travel as null: a page cannot make the
// program recurse without end.
constexpr int kMaxDepth = 64;

GVariant* DictToVariant(const CefDictionaryValue& dict, int depth);
GVariant* ListBody(const CefListValue& list, int depth);

// The top list is written at depth 0 and a container directly inside it at depth 1. A container
// that would be written at depth 65 becomes the null "()" instead.
GVariant* ValueToVariant(const CefValueData& v, int depth) {
  switch (v.type) {
    case VTYPE_BOOL:
      return g_variant_new_boolean(v.b);
    case VTYPE_INT:
      return g_variant_new_int32(v.i);
    case VTYPE_DOUBLE:
      return g_variant_new_double(v.d);
    case VTYPE_STRING:
      // GVariant strings must be valid UTF-8; other bytes travel as binary.
      if (g_utf8_validate(v.s.data(), static_cast<gssize>(v.s.size()), nullptr))
        return g_variant_new_string(v.s.c_str());
      [[fallthrough]];
    case VTYPE_BINARY:
      return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, v.s.data(), v.s.size(), 1);
    case VTYPE_LIST:
      if (v.list && depth < kMaxDepth) return ListBody(*v.list, depth + 1);
      break;
    case VTYPE_DICTIONARY:
      if (v.dict && depth < kMaxDepth) return DictToVariant(*v.dict, depth + 1);
      break;
    default:
      break;
  }
  // Null and invalid values, containers whose pointer is null, and containers that are too deep
  // all become the empty tuple.
  return g_variant_new_tuple(nullptr, 0);
}

GVariant* ListBody(const CefListValue& list, int depth) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
  // At(i) cannot be null here because i stays below GetSize; the builder takes ownership of each
  // floating child.
  for (size_t i = 0; i < list.GetSize(); ++i) g_variant_builder_add(&b, "v", ValueToVariant(*list.At(i), depth));
  return g_variant_builder_end(&b);
}

GVariant* DictToVariant(const CefDictionaryValue& dict, int depth) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const std::string& key : dict.GetKeys()) {
    // An "s" key must be valid UTF-8, so such an entry is left out rather than failing the whole
    // dictionary.
    if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) continue;
    g_variant_builder_add(&b, "{sv}", key.c_str(), ValueToVariant(*dict.Find(key), depth));
  }
  return g_variant_builder_end(&b);
}

CefValueData VariantToValue(GVariant* v, int depth) {
  CefValueData out;
  if (depth > kMaxDepth) return out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
    out.type = VTYPE_BOOL;
    out.b = g_variant_get_boolean(v);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) {
    out.type = VTYPE_INT;
    out.i = g_variant_get_int32(v);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) {
    out.type = VTYPE_DOUBLE;
    out.d = g_variant_get_double(v);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
    out.type = VTYPE_STRING;
    gsize len = 0;
    const char* s = g_variant_get_string(v, &len);
    out.s.assign(s, len);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
    out.type = VTYPE_BINARY;
    gsize len = 0;
    const void* p = g_variant_get_fixed_array(v, &len, 1);
    // An empty array may give no data pointer, so nothing is copied when len is 0.
    if (len) out.s.assign(static_cast<const char*>(p), len);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("av"))) {
    out.type = VTYPE_LIST;
    out.list = CefListValue::Create();
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
      GVariant* child = g_variant_get_child_value(v, i);
      GVariant* inner = g_variant_get_variant(child);
      out.list->SetValue(i, VariantToValue(inner, depth + 1));
      // Both the child and the unwrapped variant are new references, so both are released here.
      g_variant_unref(inner);
      g_variant_unref(child);
    }
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{sv}"))) {
    out.type = VTYPE_DICTIONARY;
    out.dict = CefDictionaryValue::Create();
    GVariantIter iter;
    g_variant_iter_init(&iter, v);
    const char* key = nullptr;
    GVariant* inner = nullptr;
    // With "&s" the key points into the variant's own data and SetValue copies it. The inner value
    // is a new reference. A repeated key keeps its last value.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &inner)) {
      out.dict->SetValue(key, VariantToValue(inner, depth + 1));
      g_variant_unref(inner);
    }
  }
  return out;
}

}  // namespace

GVariant* ListToVariant(const CefListValue& list) { return ListBody(list, 0); }

bool VariantToList(GVariant* variant, CefListValue& list) {
  list.Clear();
  // The list is cleared before the type check, so it is left empty when this returns false.
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av"))) return false;
  CefValueData v = VariantToValue(variant, 0);
  // v.list is never null here, because an "av" always takes the list branch.
  for (size_t i = 0; i < v.list->GetSize(); ++i) list.SetValue(i, *v.list->At(i));
  return true;
}

}  // namespace cef_internal
