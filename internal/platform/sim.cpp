// The replay runner of the simulated Mac: recorded answers, never a real program.
#include <fnmatch.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <thread>

#include "internal/base/fileutil.h"
#include "internal/base/strings.h"
#include "internal/collect/root.h"
#include "internal/platform/platform.h"

namespace corvane::platform {

namespace {

Result<std::string> Fixture(const std::string& sim, const std::string& rel) {
  if (rel.empty() || rel.front() == '/' || Contains(rel, "..")) {
    return Failf(ErrorCode::kInvalid, "sim: bad fixture path %s", Quote(rel));
  }
  return ReadFileBounded(sim + "/" + rel, {.limit = 64 << 20});
}

// "${N}" in a recorded output stands for the N-th argument, as tools echo the path they read.
std::string Expand(std::string text, const std::vector<std::string>& args) {
  for (size_t n = 1; n <= args.size() && n <= 9; n++) {
    std::string mark = "${" + std::to_string(n) + "}";
    for (size_t i = text.find(mark); i != std::string::npos;
         i = text.find(mark, i + args[n - 1].size())) {
      text.replace(i, mark.size(), args[n - 1]);
    }
  }
  return text;
}

}  // namespace

Result<std::shared_ptr<SimRunner>> SimRunner::Load(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Failf(ErrorCode::kNotExist, "sim: %s is not a folder", root);
  }
  const std::string sim = CleanPath(root) + "/.sim";
  TRY_ASSIGN(std::string text, ReadFileBounded(sim + "/commands.yaml"));
  std::vector<SimCommand> cmds;
  try {
    YAML::Node doc = YAML::Load(text);
    if (!doc.IsSequence()) return Fail(ErrorCode::kInvalid, "sim: commands.yaml is not a list");
    for (size_t i = 0; i < doc.size(); i++) {
      const YAML::Node& n = doc[i];
      SimCommand c;
      if (!n["argv"] || !n["argv"].IsSequence() || n["argv"].size() == 0) {
        return Failf(ErrorCode::kInvalid, "sim: entry %d has no argv", static_cast<int>(i));
      }
      for (const auto& a : n["argv"]) c.argv.push_back(a.as<std::string>());
      if (n["stdout"]) c.out = n["stdout"].as<std::string>();
      if (n["stdout_file"]) {
        c.out_file = n["stdout_file"].as<std::string>();
        TRY_ASSIGN(c.out, Fixture(sim, c.out_file));
      }
      if (n["stderr"]) c.err = n["stderr"].as<std::string>();
      if (n["stderr_file"]) {
        c.err_file = n["stderr_file"].as<std::string>();
        TRY_ASSIGN(c.err, Fixture(sim, c.err_file));
      }
      if (n["exit"]) c.exit = n["exit"].as<int>();
      if (n["delay"]) {
        TRY_ASSIGN(c.delay, ParseDuration(n["delay"].as<std::string>()));
      }
      if (n["write"]) {
        c.write_arg = n["write"]["arg"].as<int>();
        c.write_from = n["write"]["file"].as<std::string>();
        if (c.write_arg < 1)
          return Failf(ErrorCode::kInvalid, "sim: entry %d: bad write arg", static_cast<int>(i));
      }
      cmds.push_back(std::move(c));
    }
  } catch (const YAML::Exception& e) {
    return Failf(ErrorCode::kInvalid, "sim: commands.yaml: %s", e.what());
  }
  return std::make_shared<SimRunner>(root, std::move(cmds));
}

SimRunner::SimRunner(std::string root, std::vector<SimCommand> commands)
    : root_(CleanPath(root)), commands_(std::move(commands)) {}

std::vector<SimRunner::Call> SimRunner::Calls() const {
  std::lock_guard lock(mu_);
  return {calls_.begin(), calls_.end()};
}

size_t SimRunner::CountCalls(const std::string& program) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(program);
  return it == counts_.end() ? 0 : it->second;
}

sysexec::Output SimRunner::Run(const Ctx& ctx, Duration limit, const std::string& program,
                               const std::vector<std::string>& args) {
  if (limit <= Duration::zero()) limit = sysexec::kDefaultLimit;
  {
    std::lock_guard lock(mu_);
    ++counts_[program];
    calls_.push_back({program, args});
    if (calls_.size() > kKeptCalls) calls_.pop_front();
  }
  sysexec::Output o;
  const SimCommand* hit = nullptr;
  for (const auto& c : commands_) {
    if (c.argv.size() != args.size() + 1) continue;
    bool match = ::fnmatch(c.argv[0].c_str(), program.c_str(), 0) == 0;
    for (size_t i = 0; match && i < args.size(); i++) {
      match = ::fnmatch(c.argv[i + 1].c_str(), args[i].c_str(), 0) == 0;
    }
    if (match) {
      hit = &c;
      break;
    }
  }
  if (hit == nullptr) {
    o.code = 127;
    o.err = "sim: no such command\n";
    o.error = Error(ErrorCode::kExit, program + ": exit 127: sim: no such command", 127);
    return o;
  }
  if (hit->delay > Duration::zero()) {
    Ctx run = ctx.WithTimeout(limit);
    if (run.Wait(hit->delay)) {
      o.error = Error(ErrorCode::kTimeout, program + ": timed out after " + FormatDuration(limit));
      return o;
    }
  }
  if (hit->write_arg >= 1 && static_cast<size_t>(hit->write_arg) <= args.size()) {
    auto data = Fixture(root_ + "/.sim", hit->write_from);
    collect::Root r(root_);
    if (data) {
      auto st = WriteFileAtomic(r.Host(args[static_cast<size_t>(hit->write_arg) - 1]), *data, 0644);
      if (!st) {
        o.code = 1;
        o.err = "sim: " + st.error().text + "\n";
      }
    }
  }
  // A fixture that went missing since the load answers what it held then.
  std::string out = hit->out, err = hit->err;
  if (!hit->out_file.empty()) out = Fixture(root_ + "/.sim", hit->out_file).value_or(out);
  if (!hit->err_file.empty()) err = Fixture(root_ + "/.sim", hit->err_file).value_or(err);
  o.out = Expand(out, args);
  if (o.err.empty()) o.err = Expand(err, args);
  if (hit->exit != 0 && o.code == 0) o.code = hit->exit;
  if (o.code != 0) {
    std::string line = FirstLine(o.err);
    o.error = Error(ErrorCode::kExit,
                    line.empty() ? fmt::format("{}: exit {}", program, o.code)
                                 : fmt::format("{}: exit {}: {}", program, o.code, line),
                    o.code);
  }
  return o;
}

}  // namespace corvane::platform
