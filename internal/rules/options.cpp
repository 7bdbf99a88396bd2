#include "internal/config/config.h"
#include "internal/rules/rules.h"

namespace corvane::rules {

Options OptionsFromConfig(const config::Config& cfg) {
  Options o;
  o.device = cfg.device_name;
  for (const auto& [id, rule] : cfg.rules) {
    if (rule.disabled) o.disabled.insert(id);
    o.ignore_ports.insert(rule.ignore_ports.begin(), rule.ignore_ports.end());
    o.secret_prefixes.insert(o.secret_prefixes.end(), rule.prefixes_extra.begin(),
                             rule.prefixes_extra.end());
  }
  o.trusted_signers = cfg.trust.signers;
  o.trusted_paths = cfg.trust.paths;
  return o;
}

}  // namespace corvane::rules
