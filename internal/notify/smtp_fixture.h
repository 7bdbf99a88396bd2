// Test fixtures for the e-mail channel: a throw-away certificate authority and a real SMTP
// server (Debian's aiosmtpd, run with the system's Python) on loopback.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"

extern char** environ;

namespace corvane::notify::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WritePEM(const fs::path& p, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(p.c_str(), "w");
  if (f == nullptr) return;
  if (cert != nullptr) PEM_write_X509(f, cert);
  if (key != nullptr) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
}

inline X509* NewCert(EVP_PKEY* key, const char* cn, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

inline void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, const_cast<char*>(value));
  if (ext == nullptr) return;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A CA (dir/ca.pem) and a server certificate it signed for the names in san (for example
// "IP:127.0.0.1,DNS:localhost"), as dir/cert.pem and dir/key.pem.
inline void MakeCertificates(const fs::path& dir, const std::string& san) {
  EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* ca = NewCert(ca_key, "corvane test CA", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  AddExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  X509_sign(ca, ca_key, EVP_sha256());

  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = NewCert(key, "corvane test server", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  AddExt(cert, ca, NID_subject_alt_name, san.c_str());
  X509_sign(cert, ca_key, EVP_sha256());

  WritePEM(dir / "ca.pem", ca, nullptr);
  WritePEM(dir / "cert.pem", cert, nullptr);
  WritePEM(dir / "key.pem", nullptr, key);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
}

// What the server received in one accepted message.
struct Received {
  std::string mail_from;
  std::vector<std::string> mail_options;
  std::vector<std::string> rcpt_tos;
  std::string content;  // the message as sent, dot-stuffing undone
  bool tls = false;
  bool authenticated = false;
};

struct SmtpOptions {
  std::string mode = "starttls";  // "plain", "starttls" or "implicit"
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free one
  std::string user{};
  std::string password{};
  bool auth_without_tls = false;
  bool refuse_ehlo = false;
  bool smtputf8 = false;
};

// The aiosmtpd server as a child process, stopped when the fixture goes.
class SmtpServer {
 public:
  explicit SmtpServer(SmtpOptions o) : opts_(std::move(o)) {
    MakeCertificates(dir_, "IP:" + opts_.host + ",DNS:localhost");
    std::vector<std::string> args = {
        "/usr/bin/python3",
        std::string(CORVANE_SOURCE_DIR) + "/internal/notify/testdata/smtp_server.py",
        "--dir",
        dir_.string(),
        "--host",
        opts_.host,
        "--port",
        std::to_string(opts_.port),
        "--mode",
        opts_.mode,
        "--cert",
        (dir_ / "cert.pem").string(),
        "--key",
        (dir_ / "key.pem").string(),
        "--user",
        opts_.user,
        "--password",
        opts_.password,
    };
    if (opts_.auth_without_tls) args.push_back("--auth-without-tls");
    if (opts_.refuse_ehlo) args.push_back("--refuse-ehlo");
    if (opts_.smtputf8) args.push_back("--smtputf8");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Ready once it has written its port; a server that dies early fails the wait.
    for (int i = 0; i < 3000 && pid_ > 0; ++i) {
      if (fs::exists(dir_ / "port")) {
        port_ = std::stoi(ReadFile(dir_ / "port"));
        break;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SmtpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  // While set, the server refuses DATA with a 451.
  void SetFailing(bool on) {
    if (on) {
      std::ofstream(dir_ / "fail") << "1";
    } else {
      fs::remove(dir_ / "fail");
    }
  }

  std::vector<Received> Messages() const {
    std::vector<Received> out;
    for (int n = 1;; ++n) {
      fs::path p = dir_ / ("msg-" + std::to_string(n) + ".json");
      if (!fs::exists(p)) break;
      auto j = ParseJSON(ReadFile(p));
      if (!j) break;
      Received r;
      r.mail_from = (*j)["mail_from"].get<std::string>();
      r.mail_options = (*j)["mail_options"].get<std::vector<std::string>>();
      r.rcpt_tos = (*j)["rcpt_tos"].get<std::vector<std::string>>();
      r.content = Base64Decode((*j)["content"].get<std::string>()).value_or("");
      r.tls = (*j)["tls"].get<bool>();
      r.authenticated = (*j)["authenticated"].get<bool>();
      out.push_back(std::move(r));
    }
    return out;
  }

  // Every command line the server read, in order (AUTH arguments masked).
  std::vector<std::string> Transcript() const {
    std::vector<std::string> out;
    const std::string text = ReadFile(dir_ / "transcript");
    for (auto l : Lines(text)) out.emplace_back(l);
    return out;
  }
  // The whole transcript as one text.
  std::string TranscriptText() const { return ReadFile(dir_ / "transcript"); }

 private:
  SmtpOptions opts_;
  TempFolder tmp_{"smtp"};
  fs::path dir_ = tmp_.path();
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace corvane::notify::testing
