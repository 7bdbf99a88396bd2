#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/strings.h"
#include "internal/collect/darwin/secrets.h"

namespace corvane::collect::darwin {

namespace {

using Json = nlohmann::json;

// yaml-cpp throws on bad input: a file that does not decode is simply empty.
std::optional<YAML::Node> LoadYaml(std::string_view data) {
  try {
    return YAML::Load(std::string(data));
  } catch (...) {
    return std::nullopt;
  }
}

std::string Scalar(const YAML::Node& n) {
  if (!n || !n.IsScalar()) return "";
  return n.Scalar();
}

const Json* Member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), name)) return &it.value();
  }
  return nullptr;
}

std::string StringMember(const Json& obj, std::string_view name) {
  const Json* m = Member(obj, name);
  return m && m->is_string() ? m->get<std::string>() : "";
}

}  // namespace

std::vector<Cred> ParseGHHosts(std::string_view data) {
  std::vector<Cred> out;
  auto doc = LoadYaml(data);
  if (!doc || !doc->IsMap()) return out;
  try {
    for (const auto& host : *doc) {
      std::string token = Scalar(host.second["oauth_token"]);
      const YAML::Node users = host.second["users"];
      if (token.empty() && users && users.IsMap()) {
        for (const auto& u : users) {
          if (!u.second.IsMap()) continue;
          token = Scalar(u.second["oauth_token"]);
          if (!token.empty()) break;
        }
      }
      Cred c{.Tool = "gh", .ID = Scalar(host.first), .Type = "gh_oauth", .Storage = "keychain"};
      if (!token.empty()) {
        c.Storage = "file";
        c.Prefix = MaskValue(token);
      }
      out.push_back(std::move(c));
    }
  } catch (...) {
    return {};
  }
  return out;
}

std::vector<Cred> ParseAWSCredentials(std::string_view data) {
  std::vector<Cred> out;
  std::string profile;
  size_t i = 0;
  while (i < data.size()) {
    size_t j = data.find('\n', i);
    if (j == std::string_view::npos) j = data.size();
    std::string_view raw = data.substr(i, j - i);
    i = j + 1;
    // A line this long is not a credentials file: keep what was found so far.
    if (raw.size() >= 65536) break;
    std::string_view line = TrimSpace(raw);
    if (line.starts_with("[") && line.ends_with("]")) {
      profile = std::string(Trim(line, "[] "));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || TrimSpace(line.substr(0, eq)) != "aws_access_key_id") {
      continue;
    }
    std::string_view value = TrimSpace(line.substr(eq + 1));
    std::string type = value.starts_with("AKIA")   ? "aws_permanent_key"
                       : value.starts_with("ASIA") ? "aws_temporary_key"
                                                   : "aws_key";
    out.push_back({"aws", profile, type, "file", MaskValue(value)});
  }
  return out;
}

std::vector<Cred> ParseKubeconfig(std::string_view data) {
  std::vector<Cred> out;
  auto doc = LoadYaml(data);
  if (!doc || !doc->IsMap()) return out;
  try {
    const YAML::Node users = (*doc)["users"];
    if (!users || !users.IsSequence()) return out;
    for (const auto& e : users) {
      if (!e.IsMap()) continue;
      std::string name = Scalar(e["name"]);
      const YAML::Node u = e["user"];
      if (!u || !u.IsMap()) continue;
      auto present = [&](const char* key) {
        const YAML::Node v = u[key];
        return v && !v.IsNull();
      };
      Cred c{.Tool = "kubectl", .ID = name, .Storage = "file"};
      if (std::string token = Scalar(u["token"]); !token.empty()) {
        c.Type = "kube_token";
        c.Prefix = MaskValue(token);
      } else if (!Scalar(u["client-key-data"]).empty() || !Scalar(u["client-key"]).empty()) {
        c.Type = "kube_client_key";
      } else if (!Scalar(u["password"]).empty()) {
        c.Type = "kube_password";
      } else if (present("exec") || present("auth-provider")) {
        c.Type = "kube_exec";
        c.Storage = "external";
      } else if (!Scalar(u["tokenFile"]).empty()) {
        c.Type = "kube_token_file";
      } else {
        continue;
      }
      out.push_back(std::move(c));
    }
  } catch (...) {
    return {};
  }
  return out;
}

std::vector<Cred> ParseDockerConfig(std::string_view data) {
  std::vector<Cred> out;
  Json doc = Json::parse(data, nullptr, false);
  if (doc.is_discarded()) return out;
  const Json* auths = Member(doc, "auths");
  if (auths == nullptr || !auths->is_object()) return out;
  for (auto it = auths->begin(); it != auths->end(); ++it) {
    if (StringMember(it.value(), "Auth").empty() &&
        StringMember(it.value(), "IdentityToken").empty()) {
      continue;
    }
    out.push_back({"docker", it.key(), "docker_auth", "file", ""});
  }
  return out;
}

std::vector<Cred> ParseNpmrc(std::string_view data) {
  std::vector<Cred> out;
  for (const auto& raw : Split(data, "\n")) {
    std::string_view line = TrimSpace(raw);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with("#") || line.starts_with(";")) continue;
    std::string_view name = TrimSpace(line.substr(0, eq));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    if (!name.ends_with("_authToken") && !name.ends_with("_auth") && !name.ends_with("_password")) {
      continue;
    }
    std::string_view id = name;
    for (std::string_view cut : {":_authToken", ":_auth", ":_password"}) {
      if (id.ends_with(cut)) id.remove_suffix(cut.size());
    }
    Cred c{.Tool = "npm", .ID = std::string(id), .Type = "npm_token", .Storage = "env"};
    if (!value.starts_with("${")) {
      c.Storage = "file";
      c.Prefix = MaskValue(value);
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Cred> ParseNetrc(std::string_view data) {
  std::vector<Cred> out;
  std::vector<std::string_view> words;
  auto blank = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  for (size_t i = 0; i < data.size();) {
    while (i < data.size() && blank(data[i])) i++;
    size_t j = i;
    while (j < data.size() && !blank(data[j])) j++;
    if (j > i) words.push_back(data.substr(i, j - i));
    i = j;
  }
  std::string machine;
  for (size_t i = 0; i < words.size(); i++) {
    if (words[i] == "default") {
      machine = "default";
    } else if (words[i] == "machine" && i + 1 < words.size()) {
      machine = std::string(words[++i]);
    } else if (words[i] == "password" && i + 1 < words.size()) {
      i++;  // the password itself is never looked at
      out.push_back({"netrc", machine, "netrc_password", "file", ""});
    }
  }
  return out;
}

std::string ParseGcloudADC(std::string_view data) {
  Json doc = Json::parse(data, nullptr, false);
  if (doc.is_discarded()) return "";
  return StringMember(doc, "type");
}

}  // namespace corvane::collect::darwin
