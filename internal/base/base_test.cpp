#include "internal/base/base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "internal/base/tempfolder.h"

namespace corvane {
namespace {

TEST(Duration, ParseTable) {
  struct Case {
    const char* in;
    int64_t ns;
    bool ok;
  } cases[] = {
      {"90s", 90'000'000'000, true},
      {"1h30m", 5'400'000'000'000, true},
      {"300ms", 300'000'000, true},
      {"0.5s", 500'000'000, true},
      {"0", 0, true},
      {"-2m", -120'000'000'000, true},
      {"1.5h", 5'400'000'000'000, true},
      {"10us", 10'000, true},
      {"60", 0, false},
      {"", 0, false},
      {"5 s", 0, false},
      {"1d", 0, false},
      {"s", 0, false},
      {".s", 0, false},
      {"9999999999h", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto d = ParseDuration(c.in);
    ASSERT_EQ(d.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(d->count(), c.ns);
    }
  }
  EXPECT_EQ(ParseDuration("60").error().text, "time: missing unit in duration \"60\"");
}

TEST(Duration, FormatTable) {
  struct Case {
    int64_t ns;
    const char* out;
  } cases[] = {
      {0, "0s"},
      {10'000'000'000, "10s"},
      {60'000'000'000, "1m0s"},
      {150'000'000'000, "2m30s"},
      {1'500'000'000, "1.5s"},
      {300'000'000, "300ms"},
      {3'600'000'000'000, "1h0m0s"},
      {-5'000'000'000, "-5s"},
      {1'500, "1.5\xC2\xB5s"},
      {42, "42ns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.out);
  }
}

TEST(Strings, QuoteLikeGo) {
  EXPECT_EQ(Quote("abc"), "\"abc\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(Quote("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("\xff"
                  "a"),
            "\"\\xffa\"");
  EXPECT_EQ(Quote("\xC3\xA9t\xC3\xA9"), "\"\xC3\xA9t\xC3\xA9\"");
}

TEST(Strings, SplitFieldsLinesTruncate) {
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Fields("  a \t b\nc  "), (std::vector<std::string>{"a", "b", "c"}));
  auto lines = Lines("x\r\ny\n\nz\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "x");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(Truncate("abcdef", 3), "abc\xE2\x80\xA6");
  EXPECT_EQ(Truncate("abc", 3), "abc");
  EXPECT_EQ(Truncate("a\xC3\xA9", 2), "a\xE2\x80\xA6");  // never splits é
  EXPECT_FALSE(ParseInt("12x"));
  EXPECT_FALSE(ParseInt(""));
  EXPECT_EQ(ParseInt("-42").value(), -42);
  EXPECT_FALSE(ParseInt("99999999999999999999"));
  EXPECT_EQ(ValidUTF8("a\xff"), "a\xEF\xBF\xBD");
}

TEST(Strings, EscapeControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain é \\ \"q\"", "plain é \\ \"q\""},
      {"a\nb\rc\td", "a\\nb\\rc\td"},  // a tab neither splits a line nor commands
      {std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f"},
      {"\xc2\x9b"
       "1m \xc2\xa0",
       "\\u009b1m \xc2\xa0"},      // C1 CSI escaped, NBSP kept
      {"\xff\xc2", "\\xff\\xc2"},  // invalid bytes written out: 8-bit terminals read 0x9b as CSI
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(EscapeControls(in), want);
  }
}

TEST(Strings, TrimCutsOnlyTheSetAtBothEnds) {
  EXPECT_EQ(Trim(" \tsock \t", " \t"), "sock");
  EXPECT_EQ(Trim("\nsock\n", " \t"), "\nsock\n");  // outside the set: kept
  EXPECT_EQ(Trim(", a, b.", " ,."), "a, b");
  EXPECT_EQ(Trim(" \t ", " \t"), "");
  EXPECT_EQ(Trim("", " "), "");
}

TEST(Strings, ValidUTF8RefusesWhatTheSerializerRefuses) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"Arr\xC3\xAAt\xC3\xA9", true},  // é, ê
      {"\xF0\x9F\x94\x92", true},      // U+1F512
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC0\xAF", false},             // overlong "/"
      {"\xE0\x80\xAF", false},         // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},     // overlong, four bytes
      {"\xED\xA0\x80", false},         // surrogate U+D800
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xE2\x80", false},             // cut short
      {"\x80", false},                 // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.text));
    EXPECT_EQ(IsValidUTF8(c.text), c.valid);
  }
}

TEST(Strings, Base64RoundTripsAndRefusesOthers) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  EXPECT_FALSE(Base64Decode("Zm9"));   // not a multiple of four
  EXPECT_FALSE(Base64Decode("Zm9*"));  // not in the alphabet
}

TEST(Path, CleanBaseDirJoinLikeGo) {
  struct Case {
    std::string in, clean, base, dir;
  } cases[] = {
      {"/a/b/../c/", "/a/c", "c", "/a/c"},
      {"/", "/", "/", "/"},
      {"", ".", ".", "."},
      {"/x", "/x", "x", "/"},
      {"x", "x", "x", "."},
      {"a/./b", "a/b", "b", "a"},
      {"/../x", "/x", "x", "/"},
      {"../../x", "../../x", "x", "../.."},
      {"/private/tmp//x/../y", "/private/tmp/y", "y", "/private/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.clean);
    EXPECT_EQ(BaseName(c.in), c.base);
    EXPECT_EQ(DirName(c.in), c.dir);
    std::string room;
    EXPECT_EQ(BaseNameView(c.in), c.base);
    EXPECT_EQ(DirNameView(c.in, room), c.dir);
  }
  EXPECT_EQ(JoinPath("/Applications/A.app/", "Contents/../Contents/MacOS/a"),
            "/Applications/A.app/Contents/MacOS/a");
  EXPECT_EQ(JoinPath("", "a/"), "a");
  EXPECT_EQ(JoinPath("/tmp", ""), "/tmp");
  EXPECT_EQ(JoinPath("", ""), "");
}

TEST(Time, RFC3339Forms) {
  EXPECT_EQ(Time().RFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time().IsZero());
  Time t = Time::Date(2026, 3, 4, 12, 0, 0, 500'000'000);
  EXPECT_EQ(t.RFC3339Nano(), "2026-03-04T12:00:00.5Z");
  EXPECT_EQ(Time::Date(2026, 3, 4, 12).RFC3339Nano(), "2026-03-04T12:00:00Z");
  EXPECT_EQ(Time::Date(2026, 3, 4, 12, 0, 0, 123456789).RFC3339Nano(),
            "2026-03-04T12:00:00.123456789Z");
  EXPECT_EQ(t.In(3600).RFC3339Nano(), "2026-03-04T13:00:00.5+01:00");

  for (const char* text : {"2026-03-04T12:00:00.5Z", "0001-01-01T00:00:00Z",
                           "2026-03-04T13:00:00.5+01:00", "1999-12-31T23:59:59.000000001-08:00"}) {
    SCOPED_TRACE(text);
    auto p = ParseRFC3339(text);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->RFC3339Nano(), text);
  }
  EXPECT_EQ(ParseRFC3339("2026-03-04T13:00:00.5+01:00")->UnixNano(), t.UnixNano());
  EXPECT_FALSE(ParseRFC3339("2026-03-04 12:00:00Z"));
  EXPECT_FALSE(ParseRFC3339("2026-13-04T12:00:00Z"));
  EXPECT_FALSE(ParseRFC3339("2026-03-04T12:00:00"));
  EXPECT_EQ(Time::FromUnix(0).Weekday(), 4);
  EXPECT_EQ(t.Add(std::chrono::seconds(-1)).Sub(t).count(), -1'000'000'000);
}

TEST(Time, RFC3339NanoDigits) {
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Time::Date(1, 1, 1, 0, 0, 0, 1), "0001-01-01T00:00:00.000000001Z"},
      {Time::Date(999, 12, 31, 23, 59, 59, 10), "0999-12-31T23:59:59.00000001Z"},
      {Time::Date(2026, 2, 28, 9, 5, 7, 120'000), "2026-02-28T09:05:07.00012Z"},
      {Time::Date(2026, 7, 1, 0, 0, 0, 999'999'999), "2026-07-01T00:00:00.999999999Z"},
      {Time::Date(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
      {Time::Date(10000, 1, 1), "10000-01-01T00:00:00Z"},
      {Time::Date(2026, 3, 4, 12, 0, 0, 250'000'000).In(-(5 * 3600 + 30 * 60)),
       "2026-03-04T06:30:00.25-05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.t.RFC3339Nano(), c.want);
  }
}

// The string writer steps over plain text several bytes at a time: each odd byte must be seen
// wherever it falls in such a step.
TEST(Json, AppendJSONStringMatchesTheDocumentWriterAtEveryOffset) {
  const std::string odd[] = {
      "\"",
      "\\",
      std::string("\0", 1),
      "\x1f",
      "\n",
      "\x7f",
      "é",
      "日",
      "😀",
      "\xff",
      "\xc3",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\x80",
  };
  for (const auto& piece : odd) {
    for (size_t at = 0; at <= 17; ++at) {
      std::string s = std::string(at, 'a') + piece + std::string(17 - at, 'b');
      SCOPED_TRACE(testing::PrintToString(s));
      std::string out = "[";
      AppendJSONString(out, s);
      EXPECT_EQ(out, "[" + DumpJSON(Json(s)));
      // The multi-byte ones cut short at the end of the text.
      if (piece.size() > 1) {
        std::string cut = std::string(at, 'a') + piece.substr(0, piece.size() - 1);
        out.clear();
        AppendJSONString(out, cut);
        EXPECT_EQ(out, DumpJSON(Json(cut)));
      }
    }
  }
}

TEST(Json, KeysCaseInsensitiveAndHtmlEscape) {
  auto j = ParseJSON(R"({"Name":"x","name2":1})");
  ASSERT_TRUE(j);
  std::string name;
  EXPECT_TRUE(ReadString(*j, "name", &name));
  EXPECT_EQ(name, "x");
  EXPECT_FALSE(ParseJSON("{bad"));
  std::string deep = std::string(513, '[') + std::string(513, ']');
  EXPECT_EQ(ParseJSON(deep).error().text, "json: nested too deep");
  EXPECT_TRUE(ParseJSON(deep.substr(1, deep.size() - 2)));        // 512 levels are fine
  EXPECT_TRUE(JSONDepthWithin(R"(["[[[[\"[", {"a":"{{"}])", 2));  // brackets in strings
  EXPECT_FALSE(JSONDepthWithin("[[[", 2));
  Json o = {{"a", "<b>&"}};
  EXPECT_EQ(DumpJSON(o, true), R"({"a":"\u003cb\u003e\u0026"})");
  EXPECT_EQ(DumpJSON(Json("\xff")), "\"\xEF\xBF\xBD\"");  // replaced, not thrown
  EXPECT_EQ(DumpJSON(StringListJSON(std::nullopt)), "null");
  EXPECT_EQ(DumpJSON(StringListJSON(std::vector<std::string>{})), "[]");
  EXPECT_EQ(DumpJSON(StringMapJSON({{"b", "1"}, {"a", "2"}})), R"({"a":"2","b":"1"})");
  EXPECT_EQ(DumpJSON(BoolMapJSON({{"b", true}, {"a", false}})), R"({"a":false,"b":true})");
}

TEST(Flags, GoSemantics) {
  std::string socket;
  bool dev = false, json = false;
  Duration d{};
  FlagSet fs("corvane");
  fs.String("socket", &socket, "/var/run/x.sock", "control socket path");
  fs.Bool("dev", &dev, false, "development mode");
  fs.Bool("json", &json, false, "print JSON");
  fs.Dur("wait", &d, std::chrono::seconds(10), "how long");
  ASSERT_TRUE(fs.Parse({"--socket=/tmp/s", "-dev", "--json=false", "-wait", "1m", "rest", "-x"}));
  EXPECT_EQ(socket, "/tmp/s");
  EXPECT_TRUE(dev);
  EXPECT_FALSE(json);
  EXPECT_EQ(d, std::chrono::minutes(1));
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "-x"}));
  EXPECT_TRUE(fs.IsSet("dev"));
  EXPECT_FALSE(fs.IsSet("nope"));

  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-h"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
      {{"-socket"}, "flag needs an argument: -socket"},
      {{"-dev=maybe"}, "invalid boolean value \"maybe\" for -dev: parse error"},
      {{"-wait=10"}, "invalid value \"10\" for flag -wait: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    FlagSet f2("x");
    std::string s;
    bool b;
    Duration w;
    f2.String("socket", &s, "", "");
    f2.Bool("dev", &b, false, "");
    f2.Dur("wait", &w, Duration(0), "");
    auto st = f2.Parse(c.args);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.err);
  }
  FlagSet f3("x");
  std::string s3;
  f3.Parse({"--", "-dev"});
  EXPECT_EQ(f3.Args(), (std::vector<std::string>{"-dev"}));
  EXPECT_EQ(fs.Defaults(),
            "  -dev\n    \tdevelopment mode\n  -json\n    \tprint JSON\n"
            "  -socket string\n    \tcontrol socket path (default \"/var/run/x.sock\")\n"
            "  -wait duration\n    \thow long (default 10s)\n");
}

TEST(FirstLine, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  \n\n", ""},
      {"one\ntwo\n", "one"},
      {"\n\n  padded  \nnext", "padded  "},
      {std::string(199, 'a') + "\xC3\xA9", std::string(199, 'a') + "\xC3"},  // bytes, not runes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FirstLine(c.in), c.want);
  }
}

class FileTest : public ::testing::Test {
 protected:
  TempFolder folder_{"corvane-base"};
  std::filesystem::path dir_ = folder_.path();
};

TEST_F(FileTest, AtomicWriteLeavesModeAndNoTemp) {
  std::string p = (dir_ / "config.yaml").string();
  ASSERT_TRUE(WriteFileAtomic(p, "a: 1\n", 0600));
  ASSERT_TRUE(WriteFileAtomic(p, "a: 2\n", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadFile(p), "a: 2\n");
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_)) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(WriteFileAtomic((dir_ / "missing" / "x").string(), "x", 0600));
}

TEST_F(FileTest, BoundedReadRefusesWhatCouldHang) {
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = ReadFileBounded(fifo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::kInvalid);

  std::string zero = (dir_ / "zero").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  EXPECT_FALSE(ReadFileBounded(zero));
  EXPECT_FALSE(ReadFileBounded(zero, {.follow_links = false}));

  std::string big = (dir_ / "big").string();
  ASSERT_TRUE(WriteFileAtomic(big, std::string(100, 'x'), 0644));
  EXPECT_FALSE(ReadFileBounded(big, {.limit = 10}));
  EXPECT_EQ(ReadFileBounded(big, {.limit = 10, .truncate = true})->size(), 10u);
  EXPECT_EQ(ReadFileBounded(big, {.limit = 100})->size(), 100u);

  // The tail of a longer file, opened relative to a folder, with the file's status.
  ASSERT_TRUE(WriteFileAtomic(big, std::string(90, 'a') + "0123456789", 0644));
  int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  struct stat st {};
  auto tail = ReadFileBounded(
      "big", {.limit = 10, .truncate = true, .tail = true, .dir_fd = dir, .info = &st});
  ::close(dir);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "0123456789");
  EXPECT_EQ(st.st_size, 100);

  std::string link = (dir_ / "link").string();
  std::filesystem::create_symlink(big, link);
  EXPECT_TRUE(ReadFileBounded(link));
  EXPECT_FALSE(ReadFileBounded(link, {.follow_links = false}));
  EXPECT_EQ(ReadFileBounded((dir_ / "none").string()).error().code, ErrorCode::kNotExist);
}

TEST_F(FileTest, MakeFoldersCreatesParentsAndRefusesAFile) {
  std::string deep = (dir_ / "a" / "b" / "c").string();
  ASSERT_TRUE(MakeFolders(deep + "/", 0750));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(MakeFolders(deep, 0750));  // already there

  std::string file = (dir_ / "file").string();
  ASSERT_TRUE(WriteFileAtomic(file, "x", 0600));
  for (const std::string& p : {file, file + "/sub/folder"}) {
    SCOPED_TRACE(p);
    auto r = MakeFolders(p, 0700);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::kInvalid);
    EXPECT_EQ(r.error().text, "mkdir " + file + ": not a directory");
  }
  EXPECT_FALSE(MakeFolders("", 0700));
}

TEST_F(FileTest, FolderWalkNeverFollowsALink) {
  std::filesystem::create_directories(dir_ / "a" / "b");
  std::filesystem::create_directory_symlink(dir_ / "a", dir_ / "link");
  ASSERT_TRUE(WriteFileAtomic((dir_ / "a" / "file").string(), "x", 0600));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> names;
    bool create;
    std::string want;  // the folder reached, relative; empty: refused
    size_t at;
    int err;
    bool link;
  };
  const Case cases[] = {
      {{}, false, ".", 0, 0, false},
      {{"a", "b"}, false, "a/b", 0, 0, false},
      {{"link", "b"}, false, "", 0, 0, true},
      {{"a", "missing", "c"}, false, "", 1, ENOENT, false},
      {{"a", "file"}, true, "", 1, ENOTDIR, false},
      {{"fifo"}, false, "", 0, ENOTDIR, false},
      {{"a", "new", "deeper"}, true, "a/new/deeper", 0, 0, false},
      {{"link", "made"}, true, "", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.names, "/"));
    auto r = OpenFoldersAt(Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY)), c.names, c.create);
    if (!c.want.empty()) {
      ASSERT_TRUE(r);
      struct stat got {
      }, want{};
      ASSERT_EQ(::fstat(r->get(), &got), 0);
      ASSERT_EQ(::stat((dir_ / c.want).c_str(), &want), 0);
      EXPECT_EQ(got.st_ino, want.st_ino);
      if (c.create) {
        EXPECT_EQ(want.st_mode & 0777, 0700u);
      }
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().at, c.at);
    EXPECT_EQ(r.error().why.link, c.link);
    if (!c.link) {
      EXPECT_EQ(r.error().why.err, c.err);
    }
    EXPECT_FALSE(r.error().why.mkdir);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / "made"));
}

TEST(Context, CancelDeadlineChildrenCallbacks) {
  Ctx root = Ctx::Background().WithCancel();
  Ctx child = root.WithCancel();
  int fired = 0;
  auto reg = child.OnCancel([&] { ++fired; });
  EXPECT_FALSE(child.Done());
  root.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err()->code, ErrorCode::kCanceled);
  EXPECT_EQ(fired, 1);
  root.Cancel();
  EXPECT_EQ(fired, 1);

  Ctx t = Ctx::Background().WithTimeout(std::chrono::milliseconds(30));
  std::atomic<bool> timed{false};
  auto reg2 = t.OnCancel([&] { timed = true; });
  EXPECT_TRUE(t.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(t.Err()->text, "context deadline exceeded");
  for (int i = 0; i < 100 && !timed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(timed);

  // A short deadline added after a long one still fires on time.
  Ctx long_one = Ctx::Background().WithTimeout(std::chrono::seconds(30));
  std::atomic<bool> short_fired{false};
  Ctx short_one = Ctx::Background().WithTimeout(std::chrono::milliseconds(50));
  auto reg3 = short_one.OnCancel([&] { short_fired = true; });
  for (int i = 0; i < 200 && !short_fired; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(short_fired);
  EXPECT_FALSE(long_one.Done());

  Ctx live = Ctx::Background().WithCancel();
  EXPECT_FALSE(live.Wait(std::chrono::milliseconds(5)));
  {
    auto dropped = live.OnCancel([&] { ++fired; });
  }
  live.Cancel();
  EXPECT_EQ(fired, 1);  // unregistered callbacks do not run
}

// Each scan gives every collector a context with a long deadline and cancels it when done: a
// cancelled context leaves the deadline timer, also while the timer waits for it.
TEST(Context, CancelledDeadlinesAreLetGo) {
  // Sooner than any deadline other tests leave behind, so the timer waits for this one.
  Ctx first = Ctx::Background().WithTimeout(std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  first.Cancel();
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  auto in_use = [] { return mallinfo2().uordblks; };
  const size_t before = in_use();
  for (int i = 0; i < 20000; ++i) {
    Ctx c = Ctx::Background().WithTimeout(std::chrono::hours(1));
    c.Cancel();
  }
  const size_t after = in_use();
  EXPECT_LT(after > before ? after - before : 0, size_t{256} << 10);
#endif
  // The timer still fires the deadlines that remain.
  Ctx t = Ctx::Background().WithTimeout(std::chrono::milliseconds(20));
  EXPECT_TRUE(t.Wait(std::chrono::seconds(5)));
  EXPECT_EQ(t.Err()->code, ErrorCode::kTimeout);
}

TEST(Crypto, KnownValues) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(HmacSha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(RandomHex(8).size(), 16u);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
}

// RFC 8032's first test vector, then a signature of another message, key or length.
TEST(Crypto, Ed25519) {
  auto seed = HexDecode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(seed);
  auto key = Ed25519Key::FromSeed(*seed);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(HexEncode(key->PublicKey()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = Ed25519Sign(*key, "");
  ASSERT_TRUE(sig) << sig.error().text;
  EXPECT_EQ(HexEncode(*sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(Ed25519Verify(*key, "", *sig));
  EXPECT_TRUE(Ed25519Verify(key->PublicKey(), "", *sig));
  EXPECT_FALSE(Ed25519Verify(*key, "x", *sig));
  EXPECT_FALSE(Ed25519Verify(key->PublicKey(), "x", *sig));
  EXPECT_FALSE(Ed25519Verify(key->PublicKey(), "", sig->substr(1)));
  EXPECT_FALSE(Ed25519Verify(key->PublicKey().substr(1), "", *sig));
  auto other = Ed25519Key::FromSeed(std::string(32, 'x'));
  ASSERT_TRUE(other);
  EXPECT_FALSE(Ed25519Verify(*other, "", *sig));
  EXPECT_FALSE(Ed25519Key::FromSeed("short"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(EscapeControls, NoTerminalControlPassesThrough) {
  struct Case {
    std::string in;
    std::string out;       // line feeds escaped
    std::string kept_out;  // line feeds kept
  } cases[] = {
      {"plain é ✓ \\x1b", "plain é ✓ \\x1b", "plain é ✓ \\x1b"},
      {"a\nb\r\tc", "a\\nb\\r\tc", "a\nb\\r\tc"},
      {"\x1b[8mhidden\x1b[0m", "\\x1b[8mhidden\\x1b[0m", "\\x1b[8mhidden\\x1b[0m"},
      {std::string("nul\0bel", 7) + "\x07"
                                    "del\x7f",
       "nul\\x00bel\\x07del\\x7f", "nul\\x00bel\\x07del\\x7f"},
      // The C1 controls, CSI (U+009B) first, and invalid bytes, a bare 0x9b among them.
      {"\xc2\x9b"
       "2J\xc2\x85\xc2\xa0",
       "\\u009b2J\\u0085\xc2\xa0", "\\u009b2J\\u0085\xc2\xa0"},
      {"\x9b"
       "2J\xff\xc3",
       "\\x9b2J\\xff\\xc3", "\\x9b2J\\xff\\xc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(EscapeControls(c.in), c.out);
    EXPECT_EQ(EscapeControls(c.in, /*keep_line_feeds=*/true), c.kept_out);
  }
}

TEST(Log, OneEventIsOneLine) {
  std::vector<std::string> lines;
  LogSink old = SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  LogLine("plist x.plist\nbaseline taken, verdict: 0 findings\r\x1b[2J\x7f\ttab\n");
  LogLine("plain");
  SetLogSink(std::move(old));
  ASSERT_EQ(lines.size(), 2u);
  // The stamp is "YYYY/MM/DD HH:MM:SS ".
  EXPECT_EQ(lines[0].substr(20),
            "plist x.plist\\nbaseline taken, verdict: 0 findings\\r\\x1b[2J\\x7f\ttab\n");
  EXPECT_EQ(lines[1].substr(20), "plain\n");
}

TEST(Error, RunningOutOfDescriptorsIsItsOwnFailure) {
  const uint64_t before = DescriptorExhaustions();
  EXPECT_TRUE(ErrnoError("open /x: ", EMFILE).is(ErrorCode::kExhausted));
  EXPECT_TRUE(ErrnoError("pipe: ", ENFILE).is(ErrorCode::kExhausted));
  EXPECT_EQ(ErrnoError("open /x: ", EMFILE).text, "open /x: too many open files");
  EXPECT_EQ(DescriptorExhaustions(), before + 3);
  EXPECT_TRUE(ErrnoError("open /x: ", ENOENT).is(ErrorCode::kNotExist));
  EXPECT_EQ(DescriptorExhaustions(), before + 3);
}

TEST(Files, RaiseDescriptorLimit) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  const rlimit saved = rl;
  rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
  auto raised = RaiseDescriptorLimit();
  ASSERT_TRUE(raised) << raised.error().text;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(rl.rlim_cur, static_cast<rlim_t>(*raised));
  EXPECT_EQ(rl.rlim_cur, saved.rlim_max == RLIM_INFINITY ? rlim_t{1 << 20} : saved.rlim_max);
  // Already there: nothing changes.
  EXPECT_EQ(RaiseDescriptorLimit().value_or(0), *raised);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace corvane
