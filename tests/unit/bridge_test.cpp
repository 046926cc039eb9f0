// The command bridge: name matching, argument reading and rejection texts, answers,
// wire records and channel numbering.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "commands/commands.h"
#include "system/system_info.h"

namespace tessary {
namespace {

using nlohmann::json;

// One captured delivery: the channel number, the message's zero-based index within that channel,
// and the JSON text exactly as it was sent.
struct Delivered {
  std::uint64_t channel, index;
  std::string json;
};

// Keeps every delivery and end marker in arrival order so a test can inspect them after the sender
// is gone. deliver always returns true, so a sender using this sink never sees a refused message.
class CollectingSink : public ChannelSink {
 public:
  bool deliver(std::uint64_t channel, std::uint64_t index, std::string text) override {
    std::lock_guard lock(mu);
    messages.push_back({channel, index, std::move(text)});
    return true;
  }
  void end(std::uint64_t channel, std::uint64_t count) override {
    std::lock_guard lock(mu);
    ends.emplace_back(channel, count);
  }
  // Guards both vectors, because deliveries may arrive from the handler's worker threads as well
  // as the test thread.
  std::mutex mu;
  std::vector<Delivered> messages;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
};

// Bodies that never touch the network: the checks point at a closed loopback port.
AppContext test_context() {
  AppContext ctx;
  // Port 9 on loopback is taken to be closed, so any command that contacts the checks endpoint
  // fails quickly to connect rather than reaching a real server.
  ctx.checks.default_endpoint = "http://127.0.0.1:9/v1";
  ctx.checks.http.total_timeout = std::chrono::seconds(2);
  // Replaces the machine probe with a fixed answer, so get_system_info replies are the same bytes
  // on every machine that runs the suite.
  ctx.system_info = [] { return Result<SystemInfo>(SystemInfo{"macos", "x86_64", 0.0}); };
  return ctx;
}

// Runs one command synchronously and returns its reply, with a fresh sink for each call. The
// context is built once and shared by every test in this file. args_text must be valid JSON, or
// json::parse throws before the command runs.
Reply call(const std::string& name, const std::string& args_text) {
  static const AppContext ctx = test_context();
  return run_command(ctx, name, json::parse(args_text), std::make_shared<CollectingSink>());
}

TEST(CommandNames, MatchExactlyAndCaseSensitively) {
  EXPECT_TRUE(CommandHandler::is_command("get_system_info"));
  EXPECT_TRUE(CommandHandler::is_command("validate_api_key"));
  EXPECT_TRUE(CommandHandler::is_command("test_connection"));
  EXPECT_TRUE(CommandHandler::is_command("run_installation"));
  // Near misses: upper case, one character added or removed, a trailing space, the empty name and
  // a colon-qualified name. All are refused, so matching is exact and case-sensitive, with no
  // prefix or case folding.
  for (const char* name : {"GET_SYSTEM_INFO", "get_system_info2", "get_system_inf", "", "run_installation ",
                           "shell:window.close"}) {
    EXPECT_FALSE(CommandHandler::is_command(name)) << name;
  }
  // The not-found and ACL texts embed the name verbatim, with no quoting or escaping.
  EXPECT_EQ(not_found_text("GET_SYSTEM_INFO"), "Command GET_SYSTEM_INFO not found");
  EXPECT_EQ(not_allowed_text("shell:fs.read"), "Command shell:fs.read not allowed by ACL");
}

TEST(ArgumentReading, RejectionTexts) {
  struct Case {
    const char* name;
    const char* args;
    const char* rejection;
  };
  // Each rejection names the argument and the command, then gives either a missing-key reason or
  // the JSON type found against the type expected. A malformed channel string instead gets its own
  // message quoting the value.
  const Case cases[] = {
      {"validate_api_key", "{}",
       "invalid args `apiKey` for command `validate_api_key`: command validate_api_key missing required key apiKey"},
      {"validate_api_key", R"({"apiKey":null})",
       "invalid args `apiKey` for command `validate_api_key`: invalid type: null, expected a string"},
      {"validate_api_key", R"({"apiKey":42})",
       "invalid args `apiKey` for command `validate_api_key`: invalid type: integer, expected a string"},
      {"test_connection", R"({"apiKey":"k"})",
       "invalid args `endpoint` for command `test_connection`: command test_connection missing required key endpoint"},
      {"test_connection", R"({"endpoint":"x","apiKey":[1]})",
       "invalid args `apiKey` for command `test_connection`: invalid type: array, expected a string"},
      // Read in table order: the first bad argument decides.
      {"run_installation", R"({"apiEndpoint":1})",
       "invalid args `apiKey` for command `run_installation`: command run_installation missing required key apiKey"},
      {"run_installation",
       R"({"apiKey":"k","apiEndpoint":"e","installCodex":false,"installCCSwitch":true,"installPath":"","onProgress":"__CHANNEL__:1"})",
       "invalid args `installCcswitch` for command `run_installation`: command run_installation missing required key installCcswitch"},
      {"run_installation",
       R"({"apiKey":"k","apiEndpoint":"e","installCodex":"true","installCcswitch":true,"installPath":"","onProgress":"__CHANNEL__:1"})",
       "invalid args `installCodex` for command `run_installation`: invalid type: string, expected a boolean"},
      {"run_installation",
       R"({"apiKey":"k","apiEndpoint":"e","installCodex":true,"installCcswitch":true,"installPath":null,"onProgress":"__CHANNEL__:1"})",
       "invalid args `installPath` for command `run_installation`: invalid type: null, expected a string"},
      {"run_installation",
       R"({"apiKey":"k","apiEndpoint":"e","installCodex":true,"installCcswitch":true,"installPath":"","onProgress":"__CHANNEL__:x1"})",
       "invalid channel value `__CHANNEL__:x1`, expected a string in the `__CHANNEL__:ID` format"},
      {"run_installation",
       R"({"apiKey":"k","apiEndpoint":"e","installCodex":true,"installCcswitch":true,"installPath":"","onProgress":7})",
       "invalid args `onProgress` for command `run_installation`: invalid type: integer, expected a string in the `__CHANNEL__:ID` format"},
  };
  // A rejection is carried as a JSON string, so it is compared against json(text).dump(), which
  // includes the surrounding quotes and any escapes.
  for (const auto& c : cases) {
    const Reply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.json, json(c.rejection).dump()) << c.args;
  }
}

TEST(ArgumentReading, ExtraArgumentsAreIgnoredAndAnswersAreJson) {
  // The unused key is tolerated rather than rejected. The answer is the fixed SystemInfo from
  // test_context, and 0.0 keeps its decimal point.
  const Reply r = call("get_system_info", R"({"unused":1})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json, R"({"os":"macos","arch":"x86_64","diskFreeGb":0.0})");
}

TEST(ArgumentReading, EmptyKeyReachesTheBodyAndFailuresArePlainStrings) {
  // The body runs (and fails to connect): an empty string is a valid argument.
  const Reply r = call("validate_api_key", R"({"apiKey":""})");
  // The empty key passed argument reading, so this failure comes from the body's connection
  // attempt to the closed port, not from a rejection.
  EXPECT_FALSE(r.ok);
  // Failures are sent as a bare JSON string holding the user-facing text, not as an object.
  EXPECT_EQ(r.json, "\"无法连接到 API 服务器\"");
}

TEST(Diagnostics, AFailuresCauseGoesToStandardErrorAndTheKeyNeverDoes) {
  // A control character in the key stops the request before it is sent; the client's
  // reason is the cause, kept from the page but written for whoever reads the log.
  ::testing::internal::CaptureStderr();
  const Reply r = call("validate_api_key", R"({"apiKey":"sk-test\u0001secret"})");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.json, "\"无法连接到 API 服务器\"");
  // The log line names the command, then the user-facing text, then the client's cause in
  // parentheses. Only the header name appears, not its value.
  EXPECT_NE(err.find("command validate_api_key failed: 无法连接到 API 服务器 (invalid HTTP header value for "
                     "Authorization: control character)\n"),
            std::string::npos)
      << err;
  // None of the key's text may reach standard error, so the part after the control character must
  // be absent.
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;

  // A failure without a cause writes nothing.
  ::testing::internal::CaptureStderr();
  // A missing-argument rejection carries no cause, so nothing is written to standard error.
  EXPECT_FALSE(call("run_installation", R"({})").ok);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Handler, UnknownNamesAreDeclinedAndKnownOnesAnsweredOnceFromThePool) {
  // The handler is constructed with 2 as its second argument, while 20 calls are queued against it
  // below.
  CommandHandler handler(test_context(), 2);
  // handle returns false for an unknown name, and the reply callback must never run; FAIL inside
  // it would fail the test.
  EXPECT_FALSE(handler.handle(Call{"GET_SYSTEM_INFO", json::object(), [](Reply) { FAIL(); }, nullptr}));

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Reply> replies;
  for (int i = 0; i < 20; ++i) {
    // handle returning true means the call was accepted. The reply arrives later through the
    // callback, which appends under mu and wakes the waiting thread.
    ASSERT_TRUE(handler.handle(Call{"get_system_info", json::object(), [&](Reply r) {
                                      std::lock_guard lock(mu);
                                      replies.push_back(std::move(r));
                                      cv.notify_all();
                                    },
                                    nullptr}));
  }
  std::unique_lock lock(mu);
  // Waits at most 10 seconds for all 20 replies. The predicate guards against spurious wakeups and
  // early notifications.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return replies.size() == 20; }));
  for (const auto& r : replies) EXPECT_TRUE(r.ok);
}

TEST(WireRecords, ExactBytes) {
  // Wire records use camelCase field names in declaration order, and a whole-number double is
  // written with a trailing .0.
  EXPECT_EQ(to_json(SystemInfo{"macos", "x86_64", 0.0}), R"({"os":"macos","arch":"x86_64","diskFreeGb":0.0})");
  // An empty optional becomes null rather than being left out of the record.
  EXPECT_EQ(to_json(ApiValidationResult{true, "https://h/v1", std::nullopt, "验证成功"}),
            R"({"valid":true,"endpoint":"https://h/v1","username":null,"message":"验证成功"})");
  EXPECT_EQ(to_json(ProgressUpdate{"ccswitch", TaskStatus::running, 42, std::nullopt}),
            R"({"taskId":"ccswitch","status":"running","progress":42,"log":null})");
  EXPECT_EQ(to_json(ProgressUpdate{"config", TaskStatus::running, 0, "a\"b\\c\n\x01 中文"}),
            "{\"taskId\":\"config\",\"status\":\"running\",\"progress\":0,\"log\":\"a\\\"b\\\\c\\n\\u0001 中文\"}");
}

TEST(WireRecords, DiskFreeIsShortestRoundTripWithPointZero) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"}, {250.0, "250.0"}, {1.5, "1.5"}, {114.97809459641576, "114.97809459641576"}, {0.1, "0.1"}};
  // Each value is written in its shortest form that reads back to the same double, with .0 added
  // when there is no fraction. So 0.1 stays "0.1", not a long expansion.
  for (const auto& [value, text] : cases) EXPECT_EQ(json_double(value), text);
}

TEST(SystemProbe, MaximumOverVolumesInGibibytes) {
  const std::uint64_t gib = 1024ull * 1024 * 1024;
  // An empty volume list yields 0.0 rather than failing.
  EXPECT_EQ(system::max_free_gib({}), 0.0);
  EXPECT_EQ(system::max_free_gib({10 * gib, 250 * gib}), 250.0);
  // The largest volume wins whatever its position; a zero-byte volume does not lower the result.
  EXPECT_EQ(system::max_free_gib({250 * gib, 10 * gib, 0}), 250.0);
  // 1610612736 bytes divided by 1073741824 bytes per GiB gives exactly 1.5. The 1000-byte volume
  // is smaller and ignored.
  EXPECT_EQ(system::max_free_gib({1610612736ull, 1000}), 1.5);
  // 123456789012 / 1073741824 ≈ 114.978, and the value is written with every digit needed to
  // round-trip.
  EXPECT_EQ(json_double(system::max_free_gib({123456789012ull})), "114.97809459641576");
}

TEST(SystemProbe, ReportsTheBuildTargetAndSomeSpace) {
  // Uses the real probe, so the test checks only that fields are filled and the space is not
  // negative.
  auto info = system::get_system_info();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->os.empty());
  EXPECT_FALSE(info->arch.empty());
  EXPECT_GE(info->disk_free_gb, 0.0);
}

TEST(Channels, IndexesCountFromZeroAndTheEndMarkerCarriesTheCount) {
  auto sink = std::make_shared<CollectingSink>();
  {
    // Channel 7 numbers its sends 0, 1 and 2. Leaving this scope destroys the channel, which is
    // when the end marker with the count 3 is delivered.
    SinkChannel ch(sink, 7);
    EXPECT_TRUE(ch.send("a"));
    EXPECT_TRUE(ch.send("b"));
    EXPECT_TRUE(ch.send("c"));
  }
  ASSERT_EQ(sink->messages.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink->messages[i].channel, 7u);
    EXPECT_EQ(sink->messages[i].index, i);
  }
  ASSERT_EQ(sink->ends.size(), 1u);
  EXPECT_EQ(sink->ends[0], std::make_pair(std::uint64_t{7}, std::uint64_t{3}));
}

TEST(Channels, ValueParsing) {
  // Only the exact upper-case prefix followed by decimal digits that fit in 64 bits is accepted.
  // 2^64−1 passes, while 2^64, a sign, a space, trailing letters, no digits or leading text all
  // fail.
  EXPECT_EQ(parse_channel_value("__CHANNEL__:0"), 0u);
  EXPECT_EQ(parse_channel_value("__CHANNEL__:18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__: 1", "__CHANNEL__:1a",
                          "__channel__:1", "__CHANNEL__:18446744073709551616", "x__CHANNEL__:1"}) {
    EXPECT_FALSE(parse_channel_value(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessary
