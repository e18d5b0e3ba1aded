// Macro variables: named texts set by LET name = value; and by the module (vxMacroSet), read by
// the module (vxMacroGet). Names are case-blind, 1 to 32 characters: a letter or _ followed by
// letters, digits or _.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace stathost {

class MacroVars {
public:
  static bool valid_name(const std::string &name);
  // False (nothing stored) when the name is not valid.
  bool set(const std::string &name, std::string value);
  std::optional<std::string> get(const std::string &name) const;
  bool erase(const std::string &name);
  const std::map<std::string, std::string> &all() const { return vars_; }

private:
  std::map<std::string, std::string> vars_;   // upper-case name -> value
};

} // namespace stathost
