#include "packaging/darwin/darwin.h"

#include "packaging/darwin/templates.h"

namespace corvane::packaging {

namespace {

// The first occurrence of from, replaced.
std::string ReplaceFirst(std::string s, std::string_view from, std::string_view to) {
  if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string StringElement(std::string_view value) {
  return "<string>" + std::string(value) + "</string>";
}

// The body of a double-quoted YAML scalar. Double quotes become apostrophes; a backslash and
// control characters are escaped, so that no name can end the scalar or the line and add keys.
std::string YamlQuoted(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '"') {
      out += '\'';
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string DaemonPlist(std::string_view program, std::string_view config) {
  std::string s(kDaemonPlistTemplate);
  if (!program.empty()) {
    s = ReplaceFirst(std::move(s), StringElement(kDefaultDaemonProgram),
                     StringElement(XmlEscape(program)));
  }
  if (!config.empty()) {
    s = ReplaceFirst(std::move(s), StringElement(kDefaultConfigPath),
                     StringElement(XmlEscape(config)));
  }
  return s;
}

std::string AppPlist(std::string_view executable) {
  std::string s(kAppPlistTemplate);
  if (executable.empty()) return s;
  return ReplaceFirst(std::move(s), StringElement(kDefaultAppExecutable),
                      StringElement(XmlEscape(executable)));
}

std::string ExampleConfig(std::string_view device_name) {
  std::string s(kExampleConfigTemplate);
  if (device_name.empty()) return s;
  return ReplaceFirst(std::move(s), "\"" + std::string(kDefaultDeviceName) + "\"",
                      "\"" + YamlQuoted(device_name) + "\"");
}

}  // namespace corvane::packaging
