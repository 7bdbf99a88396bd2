// Test fixtures for the e-mail channel: a throw-away certificate authority and a real SMTP
// server (Debian's aiosmtpd, run with the system's Python) on loopback.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// A hand-driven SMTP peer on loopback, for what a real server never does: each command line
// gets the reply that answer gives it, one connection after another. While held, it accepts
// connections but says nothing, not even its greeting: a server as slow as one likes.
class ScriptedSmtp {
 public:
  using Answer = std::function<std::string(const std::string& line)>;
  explicit ScriptedSmtp(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token st) { Serve(st); });
  }
  ~ScriptedSmtp() {
    Release();
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  ScriptedSmtp(const ScriptedSmtp&) = delete;
  ScriptedSmtp& operator=(const ScriptedSmtp&) = delete;

  int port() const { return port_; }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Conversations that reached QUIT.
  int Finished() const { return finished_.load(); }
  // Every command line read, in order.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Every message's lines as sent, in order.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  void Serve(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, st, [this] { return !held_; });
      }
      Converse(c, st);
      ::close(c);
    }
  }
  void Converse(int c, std::stop_token st) {
    auto send = [c](const std::string& s) { return ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
    send("220 scripted ESMTP\r\n");
    std::string buf, message;
    bool data = false;
    while (!st.stop_requested()) {
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (data) {
          if (line == ".") {
            data = false;
            std::lock_guard lock(mu_);
            messages_.push_back(std::exchange(message, {}));
            send("250 queued\r\n");
          } else {
            message += line + "\n";
          }
          continue;
        }
        {
          std::lock_guard lock(mu_);
          lines_.push_back(line);
        }
        if (line == "DATA") {
          data = true;
          send("354 go on\r\n");
          continue;
        }
        send(answer_(line));
        if (line == "QUIT") {
          ++finished_;
          return;
        }
      }
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char tmp[4096];
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
    }
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool held_ = false;                  // Guarded by mu_.
  std::vector<std::string> lines_;     // Guarded by mu_.
  std::vector<std::string> messages_;  // Guarded by mu_.
  std::atomic<int> finished_{0};
  std::jthread thread_;
};

// The answers of a plain server offering AUTH that accepts everything.
inline std::string Accepting(const std::string& line) {
  if (line.starts_with("EHLO")) return "250-scripted\r\n250 AUTH PLAIN\r\n";
  if (line.starts_with("AUTH")) return "235 ok\r\n";
  if (line == "QUIT") return "221 bye\r\n";
  return "250 ok\r\n";
}

}  // namespace corvane::notify::testing
