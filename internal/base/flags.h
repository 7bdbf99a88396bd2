#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace corvane {

// A set of command-line options with Go's flag package semantics: "-name" or "--name";
// "-name=value" or "-name value"; booleans alone or "=true"/"=false"; parsing stops at the
// first non-option argument or after "--". "-h" and "-help", when not defined, are reported
// as an error of code kInvalid with the text "flag: help requested".
class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(std::string name, std::string* target, std::string def, std::string usage);
  void Bool(std::string name, bool* target, bool def, std::string usage);
  void Int(std::string name, int64_t* target, int64_t def, std::string usage);
  void Dur(std::string name, Duration* target, Duration def, std::string usage);

  // Parses args (without the program name). On success Args() holds what is left.
  Status Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return rest_; }
  // Whether the option was given on the command line.
  bool IsSet(std::string_view name) const;

  // Go's PrintDefaults: for each option in name order, "  -name type" then a tab-indented
  // help line with "(default …)" where the default is not the zero value.
  std::string Defaults() const;
  const std::string& name() const { return name_; }

  static bool IsHelp(const Error& e) { return e.text == "flag: help requested"; }

 private:
  struct Flag {
    std::string name, usage, def_text, type_name;
    bool is_bool = false;
    bool zero_default = true;
    std::function<bool(std::string_view)> set;
  };
  Flag& Add(std::string name, std::string usage);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::vector<std::string> seen_;
};

}  // namespace corvane
