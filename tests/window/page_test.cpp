// What the page gets from its origin: a secure context under a strict
// content policy, the embedded files (misses fail), and the media folder
// through the asset protocol (nothing else).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/unique_fd.hpp"
#include "window/window_fixture.hpp"

namespace mossling::window_test {
namespace {

// A fixture whose tests begin with the program already launched, so a test body can call run()
// straight away.
class PageTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // launch() would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    launch(WINDOW_TEST_APP);
  }
};

// Answers every HTTP request on a loopback port with "hello" (CORS open),
// standing in for the gateway's local HTTP interface.
class LoopbackStub {
 public:
  // Binds, listens and reads back the port before the thread starts. A request made as soon as the
  // constructor returns therefore finds a listening socket and waits in its backlog until serve()
  // accepts it.
  LoopbackStub() {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so sin_port stays 0 and bind lets the kernel pick a free port; getsockname then
    // writes the chosen one back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), 8);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop if the thread is busy with a client, the shutdown
  // wakes it if it is blocked in accept4, and the join finishes before fd_ is closed by its own
  // destructor.
  ~LoopbackStub() {
    stop_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // Serves one client at a time and answers without looking at the request. The client socket
  // closes at the end of each pass, which matches the "Connection: close" in the reply.
  void serve() {
    while (!stop_) {
      UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      char buf[4096];
      (void)::recv(client.get(), buf, sizeof buf, 0);
      // The page's origin differs from the loopback one, so fetch could not read the body without
      // the CORS header. Content-Length is the 5 bytes of "hello". MSG_NOSIGNAL below keeps a
      // client that has already gone from raising SIGPIPE in the test process.
      const std::string_view reply =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
          "Content-Length: 5\r\nConnection: close\r\n\r\nhello";
      (void)::send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  UniqueFd fd_;
  int port_ = 0;
  // Atomic because the destructor writes it on the test's thread while serve() reads it on its
  // own.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(PageTest, IsASecureContextThatRunsOnlyItsOwnScripts) {
  LoopbackStub stub;
  // The text goes through fmt, so literal braces are doubled and {0} puts the same port into both
  // URLs. The stub answers the WebSocket handshake with 200 instead of 101, so the socket closes
  // without opening and onclose resolves the promise. The 50 ms pause lets violation events arrive
  // before the list is returned.
  json r = run(fmt::format(R"(
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.blockedURI + " " + e.violatedDirective));
      const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc"));
      const uuid = crypto.randomUUID();
      const fetched = await (await fetch("http://127.0.0.1:{0}/health")).text();
      const socketEnded = await new Promise((resolve) => {{
        const ws = new WebSocket("ws://127.0.0.1:{0}/");
        ws.onclose = () => resolve(true);
      }});
      const script = document.createElement("script");
      script.textContent = "window.__injected = 1";
      document.body.appendChild(script);
      let evalBlocked = false;
      try {{ eval("1"); }} catch (e) {{ evalBlocked = true; }}
      await new Promise((resolve) => setTimeout(resolve, 50));
      return {{secure: window.isSecureContext, digestBytes: digest.byteLength, uuidLength: uuid.length,
               fetched, socketEnded, injected: window.__injected === 1, evalBlocked, violations,
               origin: location.origin}};)",
                           stub.port()));
  ASSERT_TRUE(r["ok"]) << r.dump();
  const json& v = r["value"];
  EXPECT_EQ(v["secure"], true);
  // A SHA-256 digest has 32 bytes, and a UUID is 36 characters: 32 hex digits and 4 hyphens.
  // Browsers offer crypto.subtle and randomUUID in secure contexts only, so both calls also depend
  // on the origin.
  EXPECT_EQ(v["digestBytes"], 32);
  EXPECT_EQ(v["uuidLength"], 36);
  EXPECT_EQ(v["fetched"], "hello") << "loopback HTTP (the gateway) is reachable";
  EXPECT_EQ(v["socketEnded"], true);
  EXPECT_EQ(v["injected"], false) << "an inline script added at run time must not run";
  EXPECT_EQ(v["evalBlocked"], true);
  // Only the injected script and eval were refused; loopback HTTP and WebSocket were not.
  for (const json& violation : v["violations"]) {
    EXPECT_EQ(violation.get<std::string>().find("127.0.0.1"), std::string::npos) << violation;
  }
  // With an empty list the loop above would pass without checking anything; this shows that the
  // listener did record refusals.
  EXPECT_FALSE(v["violations"].empty());
}

TEST_F(PageTest, ServesEmbeddedFilesAndFailsMisses) {
  // fetch resolves on a 404 instead of throwing, so get() reports the status and tells the two
  // pages apart by a sentence found in each.
  json r = run(R"(
      const get = async (path) => {
        const res = await fetch(path);
        const text = await res.text();
        return {status: res.status, type: res.headers.get("content-type"),
                policy: res.headers.get("content-security-policy") !== null,
                loading: text.includes("Preparing Mossling..."), notFound: text.includes("This page could not be found.")};
      };
      return {root: await get("/"), index: await get("/index"), missing: await get("/assets/missing-chunk.js"),
              notFound: await get("/404.html"), css: await get("/icons/apple-notes.png")};)");
  ASSERT_TRUE(r["ok"]) << r.dump();
  const json& v = r["value"];
  EXPECT_EQ(v["root"], (json{{"status", 200}, {"type", "text/html; charset=utf-8"}, {"policy", true},
                              {"loading", true}, {"notFound", false}}));
  EXPECT_EQ(v["index"]["loading"], true);
  EXPECT_EQ(v["missing"]["status"], 404);
  EXPECT_EQ(v["missing"]["notFound"], true) << "a miss is the not-found page, never index.html";
  EXPECT_EQ(v["missing"]["loading"], false);
  EXPECT_EQ(v["css"]["type"], "image/png");

  // A dynamic import rejects when its file cannot be loaded. The catch turns that into a plain
  // value, so the script itself still completes.
  json chunk = run(R"(
      try { await import("/assets/missing-chunk.js"); return "loaded"; }
      catch (e) { return "failed"; })");
  EXPECT_EQ(chunk["value"], "failed") << "the page's chunk loader sees a miss fail";
}

// The markdown styles come with the page, not with the application's chunk.
TEST_F(PageTest, ThePageItselfLoadsTheMarkdownStyles) {
  // Parses the HTML as served instead of reading the live document, so a stylesheet added later by
  // a script does not count. The ||= stops fetching once one sheet contains the class.
  json r = run(R"(
      const html = await (await fetch("/")).text();
      const page = new DOMParser().parseFromString(html, "text/html");
      const sheets = [...page.querySelectorAll('head link[rel="stylesheet"]')].map((l) => l.getAttribute("href"));
      let markdown = false;
      for (const href of sheets) markdown ||= (await (await fetch(href)).text()).includes(".markdown-body");
      return {sheets: sheets.length, markdown};)");
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_GE(r["value"]["sheets"], 1);
  EXPECT_EQ(r["value"]["markdown"], true);
}

TEST_F(PageTest, TheAssetProtocolServesTheMediaFolderOnly) {
  const std::filesystem::path home = sandbox().home();
  const std::filesystem::path media = home / ".tidewell" / "media" / "inbound";
  test::write_file(media / "photo one.txt", "in media");
  test::write_file(home / "outside.txt", "secret");
  // The link's own path lies inside the media folder and only its target is outside, so a check on
  // the path text alone would let it through.
  std::filesystem::create_symlink(home / "outside.txt", media / "link.txt");
  std::filesystem::create_directories(media / "folder");

  struct Case {
    const char* what;
    std::string path;
    bool served;
  };
  // The dot-dot path climbs from inbound through media to .tidewell, so it names the same file as
  // the configuration case above it. The served file has a space in its name, which takes
  // assetUrl's encoding through a round trip.
  const Case cases[] = {
      {"a file in the media folder", (media / "photo one.txt").string(), true},
      {"the gateway configuration", (home / ".tidewell" / "tidewell.json").string(), false},
      {"a dot-dot step out of media", (media / ".." / ".." / "tidewell.json").string(), false},
      {"a symbolic link out of media", (media / "link.txt").string(), false},
      {"a folder", (media / "folder").string(), false},
      {"a missing file", (media / "none.txt").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Dumping the path as JSON yields a quoted and escaped string, which is also a valid
    // JavaScript literal.
    json r = run(fmt::format(R"(
        const url = window.__MOSSLING_BRIDGE__.assetUrl({});
        const res = await fetch(url);
        return {{url, status: res.status, body: await res.text()}};)",
                             json(c.path).dump()));
    ASSERT_TRUE(r["ok"]) << r.dump();
    // Refused paths must answer with the same 404 as a missing file.
    EXPECT_EQ(r["value"]["status"], c.served ? 200 : 404) << r.dump();
    if (c.served) {
      EXPECT_EQ(r["value"]["body"], "in media");
    }
  }
  // An encoded traversal in the URL itself.
  json traversal = run(fmt::format(R"(
      const res = await fetch("asset://localhost/" + encodeURIComponent({}) + "%2F%2E%2E%2F%2E%2E%2Ftidewell.json");
      return res.status;)",
                                   json(media.string()).dump()));
  // The suffix decodes to "/../../tidewell.json", the same climb as the dot-dot case, but written
  // into the URL without going through assetUrl.
  EXPECT_EQ(traversal["value"], 404);
}

// The page keeps its sign-in and device identity in local storage, so it
// must outlive the program. (WebDriver sessions never persist storage, so
// this one runs the program directly and lets the page report.)
class StorageTest : public WindowFixture {
 protected:
  // Runs the test program until the page has reported once; its report.
  std::string run_once() {
    SpawnOptions options;
    options.argv = {WINDOW_TEST_APP};
    // Reads the key before writing it, so a run reports what an earlier run left behind. A missing
    // key gives null, which String() turns into the text "null".
    options.env = {{"MOSSLING_TEST_PAGE_SCRIPT",
                    R"(const before = localStorage.getItem("mossling-test");
                       localStorage.setItem("mossling-test", "kept");
                       window.__MOSSLING_BRIDGE__.invoke("test_record", {value: String(before)});)"}};
    Result<ChildProcess> app = ChildProcess::spawn(options);
    EXPECT_TRUE(app) << app.error();
    // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
    // returned, hence the explicit return.
    if (!app) return {};
    const std::filesystem::path record = sandbox().home() / "page-record.txt";
    // The record grows across runs, so the lines already there are counted first and the loop
    // waits for one more. Counting newlines also avoids taking a half-written line for a report.
    const std::string old = test::read_file(record);
    const auto lines_before = std::count(old.begin(), old.end(), '\n');
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = test::read_file(record);
      if (std::count(text.begin(), text.end(), '\n') > lines_before) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)app->kill(SIGTERM);
    // Waits for the program to end before returning, so the next run does not overlap with this
    // one in the same home. The checks go from the call's result to the optional and only then to
    // the exit code.
    Result<std::optional<ExitStatus>> status = app->wait_for(kWait);
    EXPECT_TRUE(status && *status && (*status)->code() == 0);
    return text;
  }
};

// run_once() returns the whole record, so the second result still begins with the first run's
// "null" line, followed by the "kept" that the first run stored.
TEST_F(StorageTest, LocalStorageSurvivesARestart) {
  EXPECT_EQ(run_once(), "null\n");
  EXPECT_EQ(run_once(), "null\nkept\n");
}

}  // namespace
}  // namespace mossling::window_test
