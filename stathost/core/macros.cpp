// Macro variables.
#include "stathost/core/macros.h"
#include "stathost/core/text.h"

#include <cctype>

namespace stathost {

namespace {
// Keeps named texts in a map keyed by the upper-case name, so that set(), get() and erase() reach
// the same entry however the name is cased. Only set() checks the name; looking up an invalid one
// finds nothing.
std::string up(std::string_view s) { return upper(s); }
} // namespace

bool MacroVars::valid_name(const std::string &name) {
  if (name.empty() || name.size() > 32) return false;
  // The cast matters: isalpha is undefined for a negative char.
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

bool MacroVars::set(const std::string &name, std::string value) {
  if (!valid_name(name)) return false;
  vars_[up(name)] = std::move(value);
  return true;
}

std::optional<std::string> MacroVars::get(const std::string &name) const {
  auto it = vars_.find(up(name));
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

bool MacroVars::erase(const std::string &name) { return vars_.erase(up(name)) > 0; }

} // namespace stathost
