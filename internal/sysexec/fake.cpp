#include "internal/sysexec/fake.h"

#include "internal/base/strings.h"

namespace corvane::sysexec {

std::string FakeRunner::Call::Line() const {
  std::string line = program;
  for (const auto& a : args) line += " " + a;
  return line;
}

void FakeRunner::Set(const std::string& line, std::string out, int code, std::string err) {
  Output o = code == 0 ? OkOutput(std::move(out)) : ExitOutput(Fields(line).front(), code, err);
  if (code != 0) o.out = std::move(out);
  o.err = std::move(err);
  std::lock_guard lock(mu_);
  answers_[line] = std::move(o);
}

Output FakeRunner::Run(const Ctx& ctx, Duration limit, const std::string& program,
                       const std::vector<std::string>& args) {
  Call call{program, args, limit};
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
  }
  if (on_run) on_run(call);
  if (script) return script(ctx, call);
  std::lock_guard lock(mu_);
  auto it = answers_.find(call.Line());
  if (it == answers_.end()) return ExitOutput(program, 127);
  return it->second;
}

std::vector<FakeRunner::Call> FakeRunner::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeRunner::Lines() const {
  std::vector<std::string> out;
  for (const auto& c : Calls()) out.push_back(c.Line());
  return out;
}

int FakeRunner::Count(const std::string& line) const {
  int n = 0;
  for (const auto& c : Calls()) n += c.Line() == line;
  return n;
}

void FakeRunner::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

Output ExitOutput(const std::string& program, int code, const std::string& err) {
  Output o;
  o.err = err;
  o.code = code;
  std::string text = program + ": exit " + std::to_string(code);
  std::string first = FirstLine(err);
  if (!first.empty()) text += ": " + first;
  o.error = Error(ErrorCode::kExit, text, code);
  return o;
}

Output OkOutput(std::string out) {
  Output o;
  o.out = std::move(out);
  return o;
}

}  // namespace corvane::sysexec
