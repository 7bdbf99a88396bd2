#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/rules/rules.h"

namespace corvane::rules {
namespace {

TEST(OptionsFromConfig, Defaults) {
  config::Config cfg = config::Default();
  cfg.device_name = "mac";
  Options o = OptionsFromConfig(cfg);
  EXPECT_EQ(o.device, "mac");
  EXPECT_TRUE(o.disabled.empty());
  EXPECT_TRUE(o.ignore_ports.empty());
  EXPECT_TRUE(o.secret_prefixes.empty());
  EXPECT_EQ(o.trusted_signers, cfg.trust.signers);
  EXPECT_EQ(o.trusted_paths, cfg.trust.paths);
}

TEST(OptionsFromConfig, RulesAreMerged) {
  config::Config cfg = config::Default();
  cfg.rules["ID9"].ignore_ports = {8000, 22};
  cfg.rules["ID3"].ignore_ports = {5000};
  cfg.rules["ID3"].disabled = true;
  cfg.rules["ID21"].prefixes_extra = {"corp_"};
  cfg.rules["ID2"].prefixes_extra = {"acme-"};
  Options o = OptionsFromConfig(cfg);
  EXPECT_EQ(o.disabled, (std::set<std::string>{"ID3"}));
  EXPECT_EQ(o.ignore_ports, (std::set<int64_t>{22, 5000, 8000}));
  EXPECT_EQ(o.secret_prefixes.size(), 2u);

  Engine e = New(o);
  EXPECT_EQ(e.Redactor().Redact("x corp_abcdefg acme-1234567"),
            "x corp_[redacted] acme-[redacted]");
  inventory::Item port;
  port.kind = "listen_port";
  port.meta = {{"address", "*"}, {"port", "5000"}};
  EXPECT_FALSE(e.ExposedPort(port).exposed);
}

}  // namespace
}  // namespace corvane::rules
