// The parts of the shell backends that need no OS: answering posted calls through
// scripts (macOS, Windows), and the one rule book of every backend: the navigation rules
// of the window and serving the app scheme.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_scheme.h"
#include "shell/script_message.h"
#include "support/matchers.h"

namespace tessary::shell {
namespace {
using test::IsOk;

// The largest id accepted is 9007199254740991 (2^53 - 1), the largest integer a script number
// holds exactly; 2^53 is refused. Zero, negatives, fractions, quoted numbers, a missing id, a
// top-level array, truncated JSON and the empty string all give nullopt.
TEST(PostedCallId, TakesOnlyPositiveIntegersAScriptHoldsExactly) {
  struct Case {
    const char* message;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {R"({"cmd":"get_system_info","args":{},"token":"t","id":7})", 7},
      {R"({"id":9007199254740991})", 9007199254740991ULL},
      {R"({"id":9007199254740992})", std::nullopt},
      {R"({"id":0})", std::nullopt},
      {R"({"id":-3})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":"7"})", std::nullopt},
      {R"({"cmd":"get_system_info"})", std::nullopt},
      {R"([{"id":7}])", std::nullopt},
      {R"({"id":7)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(posted_call_id(c.message), c.id) << c.message;
}

// The string literal passed to _answer, read back as JSON (a JSON string literal is a
// valid script string literal; the reverse holds for what js_string writes).
std::string answered_text(const std::string& script, std::uint64_t id) {
  // The expected prefix holds the call id and a comma.
  const std::string head = "window.__TESSARY__._answer(" + std::to_string(id) + ",";
  EXPECT_TRUE(script.starts_with(head)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  // Cuts the head and the trailing ");" (2 characters), leaving just the string literal.
  const std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
  return nlohmann::json::parse(literal).get<std::string>();
}

TEST(AnswerScript, CarriesTheAnswerUnchangedWhateverItHolds) {
  const Reply replies[] = {
      {true, R"({"os":"macos","arch":"x86_64","diskFreeGb":0.0})"},
      {false, R"("Command GET_SYSTEM_INFO not found")"},
      {false, R"("quote \" backslash \\ end")"},
      {false, "\"</script><script>alert(1)</script>\""},
      {true, "{\"log\":\"line\\nnext \xe2\x80\xa8 sep \xe2\x80\xa9 \xe4\xb8\xad\"}"},
      {false, std::string("\"raw\ncontrol\x01\x7f\"")},
  };
  for (const Reply& reply : replies) {
    const std::string script = answer_script(42, reply);
    // The answered text is "1" or "0" followed by the reply JSON as given. For example {false,
    // "\"late\""} reads back as 0"late".
    EXPECT_EQ(answered_text(script, 42), (reply.ok ? "1" : "0") + reply.json);
    // Nothing in the script may end a line inside the literal.
    EXPECT_EQ(script.find('\n'), std::string::npos) << script;
    EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos) << script;
    EXPECT_EQ(script.find("\xe2\x80\xa9"), std::string::npos) << script;
  }
}

// Stands in for the UI thread: the first callback given to ScriptAnswers queues tasks, and the
// second records each script it is asked to evaluate.
struct FakeMainThread {
  std::deque<std::function<void()>> tasks;
  std::mutex mu;
  std::vector<std::string> evaluated;

  ScriptAnswers answers() {
    return ScriptAnswers(
        [this](std::function<void()> task) {
          std::lock_guard lock(mu);
          tasks.push_back(std::move(task));
        },
        [this](std::string script) { evaluated.push_back(std::move(script)); });
  }
  // Swaps the queue out under the lock and runs the tasks outside it. A task that posts again then
  // adds to the fresh queue instead of deadlocking.
  void run_pending() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mu);
      now.swap(tasks);
    }
    for (auto& task : now) task();
  }
};

TEST(ScriptAnswers, AnswersFromWorkersReachOnlyTheDocumentThatAsked) {
  FakeMainThread main;
  ScriptAnswers answers = main.answers();

  auto first = answers.responder_for(R"({"cmd":"get_system_info","id":1})");
  auto second = answers.responder_for(R"({"cmd":"run_installation","id":2})");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(answers.responder_for(R"({"cmd":"get_system_info"})"));

  std::thread([respond = *first] { respond(Reply{true, "true"}); }).join();
  EXPECT_TRUE(main.evaluated.empty()) << "evaluated off the main thread";
  main.run_pending();
  ASSERT_EQ(main.evaluated.size(), 1u);
  EXPECT_EQ(main.evaluated[0], answer_script(1, Reply{true, "true"}));

  // The page reloads while call 2 runs; its answer must not settle the new page's call 2.
  answers.new_document();
  // The new document reuses id 2, which the old document's pending call also holds.
  auto fresh = answers.responder_for(R"({"cmd":"get_system_info","id":2})");
  ASSERT_TRUE(fresh);
  std::thread([respond = *second] { respond(Reply{false, R"("late")"}); }).join();
  (*fresh)(Reply{true, "null"});
  main.run_pending();
  ASSERT_EQ(main.evaluated.size(), 2u);
  EXPECT_EQ(main.evaluated[1], answer_script(2, Reply{true, "null"}));

  // A document change between the answer and its turn on the main thread drops it too.
  auto pending = answers.responder_for(R"({"id":3})");
  (*pending)(Reply{true, "1"});
  // The answer is already queued, but the document changes before its task runs, so it is dropped
  // and the count stays 2.
  answers.new_document();
  main.run_pending();
  EXPECT_EQ(main.evaluated.size(), 2u);
}

TEST(Navigation, StaysOnTheAppOriginAndHandsOnlyWebLinksOut) {
  struct Case {
    const char* url;
    bool new_context;
    Navigation expected;
  };
  const Case cases[] = {
      {"app://main/index.html", false, Navigation::allow},
      {"app://main/", false, Navigation::allow},
      {"app://main", false, Navigation::allow},
      {"app://main/index.html#step-2", false, Navigation::allow},
      {"app://main.evil/index.html", false, Navigation::refuse},
      {"app://main@evil/index.html", false, Navigation::refuse},
      {"app://main:8080/index.html", false, Navigation::refuse},
      {"app://other/index.html", false, Navigation::refuse},
      {"https://api.velora.example", false, Navigation::refuse},
      {"about:blank", false, Navigation::refuse},
      {"https://api.velora.example/docs", true, Navigation::open_external},
      {"HTTP://example.test/", true, Navigation::open_external},
      {"Https://example.test/", true, Navigation::open_external},
      {"mailto:help@velora.example", true, Navigation::open_external},
      {"MailTo:help@velora.example", true, Navigation::open_external},
      {"https:example.test", true, Navigation::refuse},
      {"", true, Navigation::refuse},
      {"", false, Navigation::refuse},
      {"app://main/index.html", true, Navigation::refuse},
      {"file:///etc/passwd", true, Navigation::refuse},
      {"javascript:alert(1)", true, Navigation::refuse},
      {"ccswitch://v1/import?resource=provider", true, Navigation::refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.url, c.new_context), c.expected) << c.url << " new_context=" << c.new_context;
  }
  EXPECT_TRUE(is_app_origin("app", "main"));
  EXPECT_FALSE(is_app_origin("app", "main.evil"));
  EXPECT_FALSE(is_app_origin("https", "main"));
}

// Returns the path still percent-encoded, without query or fragment; a bare host gives "". Unlike
// navigation, the scheme must be lower-case "app" here.
TEST(AppUrlPath, ThePathAsWrittenOnlyForTheAppsOrigin) {
  struct Case {
    const char* url;
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"app://main/assets/a%20b.js", "/assets/a%20b.js"},
      {"app://main/index.html?frame#top", "/index.html"},
      {"app://main/#/step?x", "/"},
      {"app://main?x", ""},
      {"app://main", ""},
      {"app://main.evil/index.html", std::nullopt},
      {"app://main@evil/index.html", std::nullopt},
      {"app://other/index.html", std::nullopt},
      {"APP://main/index.html", std::nullopt},
      {"https://main/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(app_url_path(c.url), c.path) << c.url;
}

std::string brotli(std::string_view text) {
  // The buffer is the encoder's worst-case size plus slack. size is in-out: capacity going in,
  // actual length coming out, which resize() then applies.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(ServeAppPath, DecodesThePathOnceAndFallsBackToThePage) {
  const std::string page = brotli("<!doctype html><title>t</title>");
  const std::string script = brotli("export const x = 1;");
  const std::string literal = brotli("literal percent");
  // Asset entries hold pointers into these strings, so the strings must outlive the table.
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const Asset table[] = {
      {"/index.html", "text/html", bytes(page), page.size()},
      {"/assets/a b.js", "text/javascript", bytes(script), script.size()},
      {"/assets/100%25.txt", "text/plain", bytes(literal), literal.size()},
  };

  // "%20" is decoded once to match the table key "/assets/a b.js", and the body comes back
  // decompressed.
  auto served = serve_app_path(table, "/assets/a%20b.js");
  ASSERT_THAT(served, IsOk());
  EXPECT_EQ(served->media_type, "text/javascript");
  EXPECT_EQ(served->body, "export const x = 1;");

  // "%2525" names the file "100%25.txt"; decoding twice would look for "100%.txt".
  served = serve_app_path(table, "/assets/100%2525.txt");
  ASSERT_THAT(served, IsOk());
  EXPECT_EQ(served->body, "literal percent");

  // The root, the empty path, unknown files and a directory-like path all fall back to
  // /index.html.
  for (const char* path : {"/", "", "/favicon.ico", "/assets/"}) {
    served = serve_app_path(table, path);
    ASSERT_THAT(served, IsOk()) << path;
    EXPECT_EQ(served->media_type, "text/html") << path;
    EXPECT_EQ(served->body, "<!doctype html><title>t</title>") << path;
  }

  // Only the app's own origin is served, by URL as every backend asks.
  served = serve_app_url(table, "app://main/assets/a%20b.js?v=1#x");
  // The query and fragment are ignored when the URL is resolved to a path.
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served->body, "export const x = 1;");
  for (const char* url : {"app://other/assets/a%20b.js", "app://main.evil/", "https://main/index.html"}) {
    EXPECT_FALSE(serve_app_url(table, url).ok()) << url;
  }

  // Leaves out /index.html (the table starts at entry 1, with 2 entries), so an unknown path has
  // no fallback and fails.
  EXPECT_FALSE(serve_app_path(AssetTable{table + 1, 2}, "/missing").ok());
  const std::string corrupt = "not brotli at all";
  const Asset broken[] = {{"/index.html", "text/html", bytes(corrupt), corrupt.size()}};
  // A body that does not decode as brotli is an error, not served raw.
  EXPECT_FALSE(serve_app_path(broken, "/").ok());
}

// Every backend sends these fields as they are: the media type without a charset
// parameter, as the Mac always has, and nothing cached.
TEST(ServeAppPath, TheHeaderFieldsEveryBackendSends) {
  const std::string content = brotli("x");
  const auto asset = [&](std::string_view path, std::string_view type) {
    return Asset{path, type, reinterpret_cast<const unsigned char*>(content.data()), content.size()};
  };
  const Asset table[] = {
      asset("/index.html", "text/html"),
      asset("/assets/index.js", "text/javascript"),
      asset("/assets/index.css", "text/css"),
      asset("/icon.svg", "image/svg+xml"),
  };
  // Each file must carry exactly these two fields, in this order, since the vectors are compared
  // element by element.
  for (const Asset& a : table) {
    const Result<ServedFile> served = serve_app_path(table, a.path);
    ASSERT_TRUE(served.ok()) << a.path;
    std::vector<std::pair<std::string, std::string>> fields;
    for (const HeaderField& f : served->headers) fields.emplace_back(f.name, f.value);
    const std::vector<std::pair<std::string, std::string>> expected = {{"Content-Type", std::string(a.media_type)},
                                                                        {"Cache-Control", "no-store"}};
    EXPECT_EQ(fields, expected) << a.path;
    EXPECT_EQ(served->media_type, a.media_type) << a.path;
  }
}

}  // namespace
}  // namespace tessary::shell
