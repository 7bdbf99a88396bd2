#include "internal/config/config.h"
#include "internal/rules/rules.h"

namespace corvane::rules {

Options OptionsFromConfig(const config::Config& cfg) {
  Options o;
  o.device = cfg.device_name;
  for (const auto& [id, rule] : cfg.rules) {
    if (rule.disabled) o.disabled.insert(id);
    o.ignore_ports.insert(rule.ignore_ports.begin(), rule.ignore_ports.end());
  }
  o.secret_prefixes = SecretPrefixes(cfg);
  o.trusted_signers = cfg.trust.signers;
  o.trusted_paths = cfg.trust.paths;
  return o;
}

std::vector<std::string> SecretPrefixes(const config::Config& cfg) {
  std::vector<std::string> out;
  for (const auto& [id, rule] : cfg.rules) {
    out.insert(out.end(), rule.prefixes_extra.begin(), rule.prefixes_extra.end());
  }
  return out;
}

}  // namespace corvane::rules
