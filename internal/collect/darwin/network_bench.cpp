// The network collector on a busy Mac and the trust-settings parser on a large export.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/collect/darwin/network.h"
#include "internal/collect/darwin/plist.h"
#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

namespace fs = std::filesystem;

std::string NameDER(const std::string& cn) {
  X509_NAME* n = X509_NAME_new();
  X509_NAME_add_entry_by_txt(n, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("US"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Example Corp"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  unsigned char* out = nullptr;
  int len = i2d_X509_NAME(n, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  X509_NAME_free(n);
  return der;
}

// A trust-settings export of n certificates, each with `settings` trust records.
std::string TrustExport(int n, int settings) {
  PlistValue list{.type = PlistValue::Type::kDict};
  for (int i = 0; i < n; i++) {
    PlistValue records{.type = PlistValue::Type::kArray};
    for (int k = 0; k < settings; k++) {
      records.array.push_back(PlistValue{
          .type = PlistValue::Type::kDict,
          .dict = {
              {"kSecTrustSettingsPolicyName",
               PlistValue{.type = PlistValue::Type::kString, .s = "sslServer"}},
              {"kSecTrustSettingsResult", PlistValue{.type = PlistValue::Type::kInt, .i = 1}}}});
    }
    PlistValue cert{.type = PlistValue::Type::kDict};
    cert.dict = {
        {"issuerName",
         PlistValue{.type = PlistValue::Type::kData, .s = NameDER(fmt::format("Root CA {}", i))}},
        {"serialNumber", PlistValue{.type = PlistValue::Type::kData, .s = fmt::format("{:08}", i)}},
        {"modDate", PlistValue{.type = PlistValue::Type::kDate, .date = Time::FromUnix(1.7e9 + i)}},
        {"trustSettings", std::move(records)},
    };
    list.dict.push_back(PlistEntry{fmt::format("{:040X}", i * 7919), std::move(cert)});
  }
  return EncodeXMLPlist(PlistValue{.type = PlistValue::Type::kDict, .dict = {{"trustList", list}}});
}

// An export of about 2 MB in the XML form the tool writes.
void BM_ParseTrustSettings2MB(benchmark::State& state) {
  const std::string bytes = TrustExport(3000, 2);
  size_t n = 0;
  for (auto _ : state) {
    auto got = ParseTrustSettings(bytes);
    n = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["certs"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseTrustSettings2MB)->Unit(benchmark::kMillisecond);

// The tool writes the admin domain's export to the path it is given under the Mac's root.
class Exporting : public testing::FakeRunner {
 public:
  Exporting(std::string root, std::string admin)
      : root_(std::move(root)), admin_(std::move(admin)) {}
  sysexec::Output Run(const Ctx& ctx, Duration d, const std::string& program,
                      const std::vector<std::string>& args) override {
    if (program != "/usr/bin/security") return FakeRunner::Run(ctx, d, program, args);
    sysexec::Output o;
    if (args.size() == 3) {
      std::ofstream(root_ + args.back(), std::ios::binary) << admin_;
      return o;
    }
    o.code = 1;
    o.err = "No Trust Settings were found.\n";
    o.error = Error(ErrorCode::kExit, "security: exit 1", 1);
    return o;
  }

 private:
  std::string root_, admin_;
};

// 5,000 sockets (a quarter of them listening) of 500 processes and 200 trusted certificates;
// each round reads every list afresh.
void BM_NetworkCollector5000Sockets200Certs(benchmark::State& state) {
  const std::string dir = "/tmp/corvane_bench_network_" + std::to_string(::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir + "/tmp");
  auto run = std::make_shared<Exporting>(dir, TrustExport(200, 1));
  std::string netstat, ps;
  for (int p = 0; p < 500; p++) {
    ps += fmt::format("{:5} 1 501 Mon Mar  3 08:00:00 2025     /usr/local/bin/server{}\n", 1000 + p,
                      p);
  }
  for (int i = 0; i < 5000; i++) {
    const std::string proc = fmt::format("server{}:{}", i % 500, 1000 + i % 500);
    if (i % 4 == 0) {
      netstat += testing::NetstatLine(i % 8 ? "tcp4" : "tcp6", fmt::format("*.{}", 20000 + i),
                                      "*.*", "LISTEN", proc);
    } else if (i % 4 == 1) {
      netstat += testing::NetstatLine("udp4", fmt::format("*.{}", 30000 + i), "*.*", "", proc);
    } else {
      netstat += testing::NetstatLine("tcp4", fmt::format("10.0.0.2.{}", 40000 + i),
                                      fmt::format("1.2.3.{}.443", i % 250), "ESTABLISHED", proc);
    }
  }
  run->Set("/usr/sbin/netstat -anv", netstat);
  run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=", ps);
  run->Set("/usr/bin/dscl . -list /Users UniqueID", "root 0\nann 501\n");
  for (const char* quiet :
       {"/usr/sbin/scutil --nc list", "/usr/sbin/scutil --dns", "/usr/sbin/scutil --proxy"}) {
    run->Set(quiet, "");
  }
  size_t n = 0;
  for (auto _ : state) {
    Settings s;
    s.runner = run;
    s.root = dir;
    s.uid = 0;
    Env env(nullptr, s);
    n = Finalize(Network(env).Collect(Ctx::Background()).items).size();
  }
  state.counters["items"] = static_cast<double>(n);
  fs::remove_all(dir);
}
BENCHMARK(BM_NetworkCollector5000Sockets200Certs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::collect::darwin
