// The name-value registry of the host toolkit: UTF-16 names (case-blind) with a value of type
// 2 (double), 3 (64-bit integer) or 4 (UTF-16 text). At start every environment variable NAME
// becomes the text entry "OSENV.NAME". The kernel object's vxNameValueGet / Set / Flag serve it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace stathost {

class Registry {
public:
  using Value = std::variant<double, int64_t, std::u16string>;

  // Adds OSENV.<name> for every variable of ENVP (null-terminated "NAME=VALUE" array).
  void load_environment(char **envp);

  void set(const std::u16string &name, Value v);
  const Value *get(const std::u16string &name) const;
  bool erase(const std::u16string &name);

  // Narrow-text conveniences (ASCII / UTF-8 names and texts).
  void set_text(const std::string &name, const std::string &text);
  std::optional<std::string> text(const std::string &name) const;

  static std::u16string widen(const std::string &s);    // UTF-8 -> UTF-16
  static std::string narrow(const std::u16string &s);   // UTF-16 -> UTF-8

private:
  static std::u16string key(const std::u16string &name);
  std::map<std::u16string, Value> entries_;
};

} // namespace stathost
