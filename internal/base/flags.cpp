#include "internal/base/flags.h"

#include <algorithm>

#include "internal/base/strings.h"

namespace corvane {

FlagSet::Flag& FlagSet::Add(std::string name, std::string usage) {
  Flag& f = flags_[name];
  f.name = std::move(name);
  f.usage = std::move(usage);
  return f;
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string usage) {
  *target = def;
  Flag& f = Add(std::move(name), std::move(usage));
  f.type_name = "string";
  f.zero_default = def.empty();
  f.def_text = Quote(def);
  f.set = [target](std::string_view v) {
    *target = std::string(v);
    return true;
  };
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string usage) {
  *target = def;
  Flag& f = Add(std::move(name), std::move(usage));
  f.is_bool = true;
  f.zero_default = !def;
  f.def_text = def ? "true" : "false";
  f.set = [target](std::string_view v) {
    // Go's strconv.ParseBool.
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
      *target = true;
      return true;
    }
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
      *target = false;
      return true;
    }
    return false;
  };
}

void FlagSet::Int(std::string name, int64_t* target, int64_t def, std::string usage) {
  *target = def;
  Flag& f = Add(std::move(name), std::move(usage));
  f.type_name = "int";
  f.zero_default = def == 0;
  f.def_text = std::to_string(def);
  f.set = [target](std::string_view v) {
    auto n = ParseInt(v);
    if (!n) return false;
    *target = *n;
    return true;
  };
}

void FlagSet::Dur(std::string name, Duration* target, Duration def, std::string usage) {
  *target = def;
  Flag& f = Add(std::move(name), std::move(usage));
  f.type_name = "duration";
  f.zero_default = def.count() == 0;
  f.def_text = FormatDuration(def);
  f.set = [target](std::string_view v) {
    auto d = ParseDuration(v);
    if (!d) return false;
    *target = *d;
    return true;
  };
}

bool FlagSet::IsSet(std::string_view name) const {
  return std::find(seen_.begin(), seen_.end(), name) != seen_.end();
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options.
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failf(ErrorCode::kInvalid, "bad flag syntax: %s", a);
    }
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return Fail(ErrorCode::kInvalid, "flag: help requested");
      return Failf(ErrorCode::kInvalid, "flag provided but not defined: -%s", name);
    }
    Flag& f = it->second;
    if (f.is_bool) {
      if (!has_value) value = "true";
      if (!f.set(value)) {
        return Failf(ErrorCode::kInvalid, "invalid boolean value %s for -%s: parse error",
                     Quote(value), name);
      }
    } else {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return Failf(ErrorCode::kInvalid, "flag needs an argument: -%s", name);
        }
        value = args[++i];
      }
      if (!f.set(value)) {
        return Failf(ErrorCode::kInvalid, "invalid value %s for flag -%s: parse error",
                     Quote(value), name);
      }
    }
    seen_.push_back(name);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Ok();
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.type_name.empty()) line += " " + f.type_name;
    // Go puts a one-letter option's help on the same line.
    if (line.size() <= 4) {
      line += "\t";
    } else {
      line += "\n    \t";
    }
    std::string usage = f.usage;
    size_t pos = 0;
    while ((pos = usage.find('\n', pos)) != std::string::npos) {
      usage.replace(pos, 1, "\n    \t");
      pos += 6;
    }
    line += usage;
    if (!f.zero_default) line += " (default " + f.def_text + ")";
    out += line + "\n";
  }
  return out;
}

}  // namespace corvane
