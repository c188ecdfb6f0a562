/*
 * Reads come from an in-memory overlay first, then from JSON files under the folder. Each public
 * call first reduces the URI to a key (query dropped, leading slash added), so Set, Delete, Get
 * and Exists agree on one name. A Set clears an earlier Delete, and a Delete hides both the
 * overlay and the file.
 */
#include "resource_store.h"

#include <fstream>
#include <sstream>

namespace mau::host {

std::string ResourceStore::Key(const std::string& uri) {
  // Example: "a/b?x=1" becomes "/a/b", while "" and "?q" both become "/".
  std::string key = uri.substr(0, uri.find('?'));
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::optional<std::filesystem::path> ResourceStore::FileFor(const std::string& uri) const {
  if (folder_.empty()) return std::nullopt;  // a store without a folder has only what is set
  const std::string key = Key(uri);
  std::filesystem::path relative;
  std::stringstream parts(key);
  std::string part;
  // Empty parts from doubled or leading slashes are skipped. Any "." or ".." part refuses the URI
  // outright, so /a/../b finds no file rather than being normalised.
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;  // stay inside the folder
    relative /= part;
  }
  // A key with no parts, such as "/", has no file.
  if (relative.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path exact = folder_ / relative;
  // The error code is ignored, so a filesystem error counts as no file and the next candidate is
  // tried.
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  std::filesystem::path withJson = exact;
  withJson += ".json";
  if (std::filesystem::is_regular_file(withJson, ec)) return withJson;
  return std::nullopt;
}

std::optional<std::string> ResourceStore::Get(const std::string& uri) const {
  const std::string key = Key(uri);
  if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  // A deleted key hides the folder's file but never an override, because Set erases the key from
  // deleted_.
  if (deleted_.count(key) != 0) return std::nullopt;
  const auto file = FileFor(key);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ResourceStore::Exists(const std::string& uri) const {
  const std::string key = Key(uri);
  if (overrides_.count(key) != 0) return true;
  if (deleted_.count(key) != 0) return false;
  return FileFor(key).has_value();
}

void ResourceStore::Set(const std::string& uri, std::string json) {
  const std::string key = Key(uri);
  deleted_.erase(key);
  overrides_[key] = std::move(json);
}

void ResourceStore::Delete(const std::string& uri) {
  const std::string key = Key(uri);
  overrides_.erase(key);
  deleted_.insert(key);
}

}  // namespace mau::host
