#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/sysexec/sysexec.h"

namespace corvane::sysexec {

// A runner for tests: runs nothing, remembers every call and answers from a script when one is
// set, else from the answers set by command line, else as a missing program would (exit 127).
// Calls may come from several tasks at once.
class FakeRunner : public Runner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    Duration limit;
    // "program arg arg", the form Set and Count take.
    std::string Line() const;
  };

  // Answers every call when set. It runs outside the runner's lock, so it may block or call the
  // runner again.
  std::function<Output(const Ctx&, const Call&)> script;
  // Sees every call before it is answered (also with a script).
  std::function<void(const Call&)> on_run;

  // The answer to one command line: its outputs and exit code, with the error Exec gives for a
  // non-zero exit.
  void Set(const std::string& line, std::string out, int code = 0, std::string err = "");

  Output Run(const Ctx& ctx, Duration limit, const std::string& program,
             const std::vector<std::string>& args) override;

  std::vector<Call> Calls() const;
  // The calls' lines, in order.
  std::vector<std::string> Lines() const;
  // How many calls had this line.
  int Count(const std::string& line) const;
  void ClearCalls();

 private:
  mutable std::mutex mu_;
  std::map<std::string, Output> answers_;  // Guarded by mu_.
  std::vector<Call> calls_;                // Guarded by mu_.
};

// What Exec gives for a program that exited with code (not 0), err on its standard error.
Output ExitOutput(const std::string& program, int code, const std::string& err = "");
// A successful run that printed out.
Output OkOutput(std::string out);

}  // namespace corvane::sysexec
