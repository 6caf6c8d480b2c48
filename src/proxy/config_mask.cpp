// What a paired device sees of the gateway configuration: every value that
// may be a credential is replaced by "***". Keys decide first
// (credential_keys.cpp): a credential key masks its whole value, an
// environment block is masked whole, an auth block its own texts. Every other
// text is looked into (text_mask.cpp), whatever its key, for the forms a
// credential takes inside a text. A list of headers ({"name": "Authorization",
// "value": ...}) has its values masked as if they stood under their names.
#include <string>
#include <utility>
#include <vector>

#include "proxy/credential_keys.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/text_mask.hpp"

namespace mossling {
namespace {

// Every text in `node`, however deep, and every number unless `keep_numbers`.
void mask_all(json& node, bool keep_numbers) {
  if (node.is_string() || (node.is_number() && !keep_numbers)) {
    node = kMask;
    return;
  }
  if (node.is_object() || node.is_array()) {
    for (json& child : node) mask_all(child, keep_numbers);
  }
}

void mask(json& node, bool in_auth);

// A settings block: its own texts and numbers (and those of its lists)
// masked, its objects looked into like any other, as lying inside it.
void mask_block(json& node) {
  if (node.is_string() || node.is_number()) {
    node = kMask;
  } else if (node.is_array()) {
    for (json& item : node) mask_block(item);
  } else {
    mask(node, true);
  }
}

// A signature's texts when they look generated, the rest like any other.
void mask_signature(json& node, bool in_auth) {
  if (node.is_string()) {
    const std::string& text = node.get_ref<const std::string&>();
    node = looks_like_generated_signature(text) ? std::string(kMask) : mask_credentials_in_text(text);
  } else if (node.is_array()) {
    for (json& item : node) mask_signature(item, in_auth);
  } else {
    mask(node, in_auth);
  }
}

void mask_as(KeyKind kind, json& value, bool in_auth) {
  switch (kind) {
    case KeyKind::credential:
    case KeyKind::environment:
      return mask_all(value, false);
    case KeyKind::counts:
      return mask_all(value, true);
    case KeyKind::settings_block:
      return mask_block(value);
    case KeyKind::signature:
      return mask_signature(value, in_auth);
    case KeyKind::plain:
      return mask(value, in_auth);
  }
}

// {"name": "Authorization", "value": "Bearer ..."}: a header (or variable)
// given by name, its value masked as the name says.
void mask_named_value(json& object, bool in_auth) {
  const auto name = object.find("name");
  const auto value = object.find("value");
  if (name == object.end() || value == object.end() || !name->is_string()) return;
  const KeyKind kind = classify_key(name->get_ref<const std::string&>(), in_auth);
  if (kind != KeyKind::plain) mask_as(kind, *value, in_auth);
}

void mask(json& node, bool in_auth) {
  if (node.is_array()) {
    for (json& item : node) mask(item, in_auth);
    return;
  }
  if (node.is_string()) {
    node = mask_credentials_in_text(node.get_ref<const std::string&>());
    return;
  }
  if (!node.is_object()) return;
  for (auto& [key, value] : node.items()) mask_as(classify_key(key, in_auth), value, in_auth);
  mask_named_value(node, in_auth);
}

}  // namespace

json redact_config_secrets(json config) {
  // The gateway's own token and password stay readable: a device needs them
  // to speak to the gateway through the relay. Nothing else of its block.
  const json::json_pointer auth("/gateway/auth");
  std::vector<std::pair<json::json_pointer, json>> kept;
  if (config.contains(auth) && config.at(auth).is_object()) {
    for (const char* name : {"token", "password"}) {
      if (config.at(auth).contains(name)) kept.emplace_back(auth / name, config.at(auth).at(name));
    }
  }
  mask(config, false);
  for (auto& [at, value] : kept) config[at] = std::move(value);
  return config;
}

}  // namespace mossling
