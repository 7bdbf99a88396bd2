#include "internal/sysexec/sysexec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "internal/base/strings.h"

namespace corvane::sysexec {
namespace {

using Clock = std::chrono::steady_clock;

Output Sh(const std::string& script, Duration limit = seconds(5)) {
  return Exec().Run(Ctx::Background(), limit, "/bin/sh", {"-c", script});
}

TEST(Exec, ResultsAndErrors) {
  std::string long_line(250, 'x');
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string out;  // expected standard output
    int code;
    std::optional<ErrorCode> err_code;
    std::string err_text;
  } cases[] = {
      {"success captures both streams",
       "/bin/sh",
       {"-c", "echo out; echo err >&2"},
       "out\n",
       0,
       std::nullopt,
       ""},
      {"exit 64 with a word",
       "/bin/sh",
       {"-c", "echo word >&2; exit 64"},
       "",
       64,
       ErrorCode::kExit,
       "/bin/sh: exit 64: word"},
      {"exit 1 without error output",
       "/bin/sh",
       {"-c", "exit 1"},
       "",
       1,
       ErrorCode::kExit,
       "/bin/sh: exit 1"},
      {"output kept beside the error",
       "/bin/sh",
       {"-c", "echo partial; exit 3"},
       "partial\n",
       3,
       ErrorCode::kExit,
       "/bin/sh: exit 3"},
      {"killed by a signal",
       "/bin/sh",
       {"-c", "kill -9 $$"},
       "",
       -1,
       ErrorCode::kExit,
       "/bin/sh: exit -1"},
      {"first line: blank lines skipped, cut at 200 bytes",
       "/bin/sh",
       {"-c", "printf '\\n \\n  %s\\nsecond\\n' " + long_line + " >&2; exit 2"},
       "",
       2,
       ErrorCode::kExit,
       "/bin/sh: exit 2: " + long_line.substr(0, 200)},
      {"missing program",
       "/nonexistent/corvane-tool",
       {},
       "",
       0,
       ErrorCode::kNotExist,
       "/nonexistent/corvane-tool: no such file or directory"},
      {"name not in PATH",
       "corvane-no-such-tool",
       {},
       "",
       0,
       ErrorCode::kNotExist,
       "corvane-no-such-tool: executable file not found in $PATH"},
      {"name looked up in PATH, arguments as they are",
       "sh",
       {"-c", "echo \"$1\"", "sh", "a b;$c"},
       "a b;$c\n",
       0,
       std::nullopt,
       ""},
      {"standard input is empty", "/bin/sh", {"-c", "cat; echo end"}, "end\n", 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Output o = Exec().Run(Ctx::Background(), seconds(5), c.program, c.args);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.code, c.code);
    if (!c.err_code) {
      EXPECT_TRUE(o.ok()) << o.error->text;
      continue;
    }
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, *c.err_code);
    EXPECT_EQ(o.error->text, c.err_text);
    if (*c.err_code == ErrorCode::kExit) {
      EXPECT_EQ(o.error->exit_status, c.code);
    }
  }
}

TEST(Exec, SuccessCapturesErrorOutput) {
  Output o = Sh("echo out; echo warn >&2");
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.err, "warn\n");
}

TEST(Exec, LargeOutputOnBothStreams) {
  // More than a pipe holds on each stream at once: both must be drained together.
  Output o = Sh("head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 5 /dev/zero");
  ASSERT_TRUE(o.ok()) << o.error->text;
  EXPECT_EQ(o.out.size(), 300005u);
  EXPECT_EQ(o.err.size(), 300000u);
}

TEST(Exec, TimeLimitKillsTheProgram) {
  auto start = Clock::now();
  Output o = Exec().Run(Ctx::Background(), seconds(2), "/bin/sleep", {"30"});
  auto took = Clock::now() - start;
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, ErrorCode::kTimeout);
  EXPECT_EQ(o.error->text, "/bin/sleep: timed out after 2s");
  EXPECT_EQ(o.code, 0);
  EXPECT_GE(took, milliseconds(1900));
  EXPECT_LT(took, seconds(4));
}

TEST(Exec, ZeroLimitMeansTenSeconds) {
  // Not ended at once...
  Output quick =
      Exec().Run(Ctx::Background(), Duration(0), "/bin/sh", {"-c", "sleep 0.2; echo done"});
  EXPECT_TRUE(quick.ok());
  EXPECT_EQ(quick.out, "done\n");
  // ...and the limit that applies is 10s: the caller's context ends the run first and the
  // message names the limit.
  Ctx caller = Ctx::Background().WithTimeout(milliseconds(200));
  auto start = Clock::now();
  Output o = Exec().Run(caller, Duration(-1), "/bin/sleep", {"30"});
  EXPECT_LT(Clock::now() - start, seconds(2));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->text, "/bin/sleep: timed out after 10s");
  EXPECT_EQ(o.code, 0);
}

TEST(Exec, EndedContextStartsNothing) {
  Ctx caller = Ctx::Background().WithCancel();
  caller.Cancel();
  Output o = Exec().Run(caller, seconds(3), "/bin/sh", {"-c", "echo ran"});
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->text, "/bin/sh: timed out after 3s");
  EXPECT_EQ(o.out, "");
}

TEST(Exec, GrandchildHoldingTheOutputDoesNotHoldTheRun) {
  auto start = Clock::now();
  Output o = Sh("sleep 3 & echo started");
  auto took = Clock::now() - start;
  EXPECT_EQ(o.out, "started\n");
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, milliseconds(2500));
  // The output may be incomplete, so the run does not pass for a success.
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, ErrorCode::kOther);
  EXPECT_TRUE(o.error->text.starts_with("/bin/sh: ")) << o.error->text;
  EXPECT_EQ(o.code, 0);
}

TEST(Exec, OnlyTheStandardDescriptorsReachTheChild) {
  if (::access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc";
  int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  Output o = Sh("ls /proc/self/fd");
  ::close(leaked);
  ASSERT_TRUE(o.ok()) << o.error->text;
  // 0, 1, 2 and the descriptor ls opens to read the folder.
  for (const auto& f : Fields(o.out)) {
    EXPECT_TRUE(f == "0" || f == "1" || f == "2" || f == "3") << o.out;
  }
}

class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::pair<std::string, std::string>> vars) {
    for (auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Exec, ChildEnvironmentIsFixedAndHidesSecrets) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  EnvGuard env({{"LANG", "fr_FR.UTF-8"},
                {"LC_ALL", "fr_FR.UTF-8"},
                {"LC_MESSAGES", "fr_FR.UTF-8"},
                {"LC_CTYPE", "fr_FR.UTF-8"},
                {"PATH", "/opt/evil/bin:" + path},
                {"DYLD_INSERT_LIBRARIES", "/tmp/inject.dylib"},
                {"DYLD_LIBRARY_PATH", "/tmp"},
                {"LD_PRELOAD", "/nonexistent/inject.so"},
                {"LD_LIBRARY_PATH", "/tmp"},
                {"LD_AUDIT", "/nonexistent/audit.so"},
                {"CORVANE_TEST_TOKEN", "s3cret"},
                {"CORVANE_TEST_PLAIN", "kept"}});
  HideFromChildren({"CORVANE_TEST_TOKEN", ""});

  Output o = Exec().Run(Ctx::Background(), seconds(5), "/usr/bin/env", {});
  ASSERT_TRUE(o.ok()) << o.error->text;
  auto lines = Lines(o.out);
  std::vector<std::string> got(lines.begin(), lines.end());
  auto has = [&](const std::string& entry) {
    return std::find(got.begin(), got.end(), entry) != got.end();
  };
  auto named = [&](const std::string& name) {
    return std::any_of(got.begin(), got.end(),
                       [&](const std::string& e) { return e.starts_with(name + "="); });
  };
  EXPECT_TRUE(has("LANG=C"));
  EXPECT_TRUE(has("LC_ALL=C"));
  EXPECT_TRUE(has("PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
  EXPECT_TRUE(has("LC_CTYPE=fr_FR.UTF-8"));  // other locale variables pass
  EXPECT_TRUE(has("CORVANE_TEST_PLAIN=kept"));
  for (const char* gone : {"LC_MESSAGES", "DYLD_INSERT_LIBRARIES", "DYLD_LIBRARY_PATH",
                           "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "CORVANE_TEST_TOKEN"}) {
    EXPECT_FALSE(named(gone)) << gone;
  }
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& e) { return e.starts_with("PATH="); }),
            1);

  // The fixed entries come last, in this order.
  auto child = ChildEnvironment();
  ASSERT_GE(child.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(child.end() - 3, child.end()),
            (std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C", "LC_ALL=C"}));

  // Read afresh at each run.
  ::setenv("CORVANE_TEST_LATE", "later", 1);
  Output late = Exec().Run(Ctx::Background(), seconds(5), "/usr/bin/env", {});
  ::unsetenv("CORVANE_TEST_LATE");
  EXPECT_NE(late.out.find("CORVANE_TEST_LATE=later\n"), std::string::npos);
}

TEST(Exec, ConcurrentRunsKeepTheirOwnOutput) {
  constexpr int kThreads = 12;
  std::vector<std::string> outs(kThreads);
  std::vector<int> codes(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([i, &outs, &codes] {
        std::string n = std::to_string(i);
        for (int k = 0; k < 5; ++k) {
          Output o = Sh("echo " + n + "; echo e" + n + " >&2; exit " + n);
          outs[i] += o.out + o.err;
          codes[i] += o.code;
        }
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    std::string n = std::to_string(i);
    std::string want;
    for (int k = 0; k < 5; ++k) want += n + "\ne" + n + "\n";
    EXPECT_EQ(outs[i], want);
    EXPECT_EQ(codes[i], 5 * i);
  }
}

}  // namespace
}  // namespace corvane::sysexec
