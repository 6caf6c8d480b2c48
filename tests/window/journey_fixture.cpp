#include "window/journey_fixture.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "minisign_signer.hpp"
#include "support/eventually.hpp"
#include "support/gateway_config.hpp"

namespace mossling::window_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void JourneyFixture::SetUp() {
  WindowFixture::SetUp();
  if (HasFatalFailure()) return;
  const fs::path home = sandbox().home();

  state_dir_ = home / ".tidewell";
  if (home_kind_ == JourneyHome::empty) {
    fs::remove_all(state_dir_);
    ASSERT_NO_FATAL_FAILURE(install_program());
  } else {
    install_program_copy();
  }

  // The installed copy checks for updates; the update stand-in has none.
  updates_.emplace();
  ASSERT_TRUE(updates_->start());
  update_standin::Route none;
  none.status = 204;
  updates_->set_route(fmt::format("/updates/linux/x86_64/{}", kAppVersion), none);

  account_.emplace(sandbox().root());
  account_->set_knobs({{"ACCOUNT_FAKE_CREDIT_USD", "12.5"}});

  // What the desktop would open in a browser is only recorded.
  sandbox().write_recording_program("xdg-open");

  knobs_file_ = sandbox().root() / "gateway-knobs.json";
  record_file_ = sandbox().root() / "gateway-record.jsonl";
  set_gateway_knobs(json::object());
  if (home_kind_ == JourneyHome::configured) write_gateway_config();
  write_wrapper();
}

// An installed copy: a link would resolve to the build folder, and start-up
// would then only offer "Install Mossling". Its runtimes folder is the
// build's test runtimes, so the stand-in gateway is on the program's PATH.
void JourneyFixture::install_program_copy() {
  const fs::path share = sandbox().home() / ".local" / "share" / "mossling";
  installed_ = sandbox().home() / ".local" / "bin" / "mossling";
  fs::create_directories(installed_.parent_path());
  fs::copy_file(MOSSLING_BIN, installed_);
  fs::create_directories(share);
  fs::create_directory_symlink(MOSSLING_TEST_RUNTIMES_DIR, share / "runtimes");
}

// What ./scripts/run does: the build installed into ~/.local.
void JourneyFixture::install_program() {
  const fs::path prefix = sandbox().home() / ".local";
  const fs::path output = sandbox().root() / "install.log";
  const std::string line =
      fmt::format("{} --install {} --prefix {} >{} 2>&1", test::shell_quote(MOSSLING_CMAKE_COMMAND),
                  test::shell_quote(MOSSLING_BUILD_DIR), test::shell_quote(prefix.string()),
                  test::shell_quote(output.string()));
  ASSERT_EQ(std::system(line.c_str()), 0) << test::read_file(output);
  installed_ = prefix / "bin" / "mossling";
}

void JourneyFixture::TearDown() {
  if (app_pid_) quit_app();
  stop_leftover_gateways();
  updates_.reset();
  account_.reset();
  WindowFixture::TearDown();
}

void JourneyFixture::write_gateway_config() {
  const fs::path workspace = state_dir_ / "workspace";
  json config = test::complete_gateway_config(gateway_port(), workspace);
  config["gateway"]["auth"] = {{"token", kSharedToken}};
  test::write_file(state_dir_ / "tidewell.json", config.dump(2));
  test::write_file(workspace / "IDENTITY.md", "# Identity\n\nName: Moss\nEmoji: 🌿\n");
  test::write_file(workspace / "SOUL.md", "# Soul\n\nCalm and helpful.\n");
  test::write_file(workspace / "USER.md", "# User\n\nName: Journey\n");
}

// The driver starts this script; it hands the program the journey's
// environment and its own arguments.
void JourneyFixture::write_wrapper() {
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TZ", "America/New_York"},
      {"LANG", "en_US.UTF-8"},
      {"NEXT_PUBLIC_AUTH_SERVER_URL", account_->base_url()},
      {"TIDEWELL_FAKE_KNOBS_FILE", knobs_file_.string()},
      // Read from the environment only, by every run of the gateway's program.
      {"TIDEWELL_FAKE_RECORD", record_file_.string()},
      {"MOSSLING_UPDATE_ENDPOINT", updates_->base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}"},
      {"MOSSLING_UPDATE_PUBKEY",
       update_standin::public_key_setting(update_standin::generate_signing_key())},
  };
  std::string script = "#!/bin/sh\n";
  for (const auto& [name, value] : env) script += fmt::format("export {}={}\n", name, test::shell_quote(value));
  // Debug mode titles the window after the working folder, which "/" has no
  // name for: the window keeps the title the journey finds it by.
  if (debug_) script += "export MOSSLING_DEBUG=1\ncd /\n";
  script += fmt::format("exec {} \"$@\"\n", test::shell_quote(installed_.string()));
  wrapper_ = sandbox().root() / "mossling-journey";
  test::write_file(wrapper_, script);
  fs::permissions(wrapper_, fs::perms::owner_all);
}

void JourneyFixture::set_gateway_knobs(const json& knobs) {
  json all = {
      {"TIDEWELL_FAKE_CONTROL_ROUTES", "1"},
      {"TIDEWELL_FAKE_WS_TICK_MS", "0"},
      // A configuration the gateway's own set-up writes names the journey's port.
      {"TIDEWELL_FAKE_SETUP_PORT", std::to_string(gateway_port())},
  };
  all.update(knobs);
  const fs::path part = knobs_file_.string() + ".part";
  test::write_file(part, all.dump());
  fs::rename(part, knobs_file_);
}

void JourneyFixture::start_app() {
  launch(wrapper_.string());
  if (HasFatalFailure()) return;
  window_ = wait_for_window("Mossling", true);
  ASSERT_TRUE(window_.pid) << "the window names its process";
  app_pid_ = *window_.pid;
  // Clicks go to the page's coordinates: the page fills the window.
  Result<json> page = session().execute("return [innerWidth, innerHeight];");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(*page, json::array({window_.width, window_.height}));
}

void JourneyFixture::quit_app() {
  if (!app_pid_) return;
  const int pid = *app_pid_;
  app_pid_.reset();
  const auto exits = [&] { return count_in_log("shutdown_gateway_child: entry"); };
  const std::size_t before = exits();
  // What the session manager sends at log-out; the program runs its exit sequence.
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(wait_for_exit(pid, kWait)) << "the program ends after its exit sequence";
  end_session();
  EXPECT_EQ(exits(), before + 1) << log_text();
}

void JourneyFixture::kill_app() {
  if (!app_pid_) return;
  const int pid = *app_pid_;
  app_pid_.reset();
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(wait_for_exit(pid, kWait)) << "the program ends at once";
  end_session();
}

std::size_t JourneyFixture::count_in_log(std::string_view needle) const {
  const std::string log = log_text();
  std::size_t n = 0;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// Gateways the program started and its exit sequence left running (only
// after a failure): stopped by their process id.
void JourneyFixture::stop_leftover_gateways() {
  static const std::regex spawned(R"(spawn_gateway_child: PID=(\d+))");
  const std::string log = log_text();
  std::vector<int> pids;
  for (std::sregex_iterator it(log.begin(), log.end(), spawned), end; it != end; ++it) {
    pids.push_back(std::stoi((*it)[1].str()));
  }
  if (std::string text = test::read_file(state_dir_ / "gateway.pid"); !text.empty()) {
    pids.push_back(std::atoi(text.c_str()));
  }
  for (int pid : pids) {
    if (pid <= 0) continue;
    const std::string cmdline = test::read_file(fmt::format("/proc/{}/cmdline", pid));
    if (cmdline.find("tidewell") == std::string::npos) continue;
    ADD_FAILURE() << "the gateway " << pid << " outlived the program";
    ::kill(pid, SIGKILL);
  }
}

void JourneyFixture::sign_in() {
  ASSERT_NO_FATAL_FAILURE(complete_browser_sign_in());
  // One 2 s poll, then the session check, detection and entry.
  wait_for_text("Health OK", std::chrono::seconds(20));
}

void JourneyFixture::complete_browser_sign_in() {
  const std::size_t before = opened().size();
  click(button("Sign in with Google"));
  std::string url;
  ASSERT_TRUE(test::eventually([&] {
    std::vector<std::string> all = opened();
    if (all.size() <= before) return false;
    url = all.back();
    return true;
  }, kWait)) << "the sign-in page was never opened\n" << diagnostics();
  const std::regex expected(std::regex_replace(account_->base_url(), std::regex(R"([.])"), R"(\.)") +
                            R"(/api/auth/signin/google\?nonce=([0-9a-f]{32}))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(url, match, expected)) << url;

  // The user signs in in the browser; the page learns of it by its poll.
  const int account_port = std::stoi(account_->base_url().substr(account_->base_url().rfind(':') + 1));
  Result<HttpReply> done = http_request(account_port, "POST", "/api/auth/signin/complete",
                                        fmt::format("nonce={}&scheme=mossling", match[1].str()));
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->status, 200) << done->body;
}

void JourneyFixture::wait_for(const std::string& expression, std::chrono::milliseconds limit) const {
  Result<void> r = session().wait_until(expression, limit);
  ASSERT_TRUE(r) << r.error() << "\n" << diagnostics();
}

// Shown text; headings styled in capitals read as written in the text content.
constexpr const char* kShows =
    "(document.body.innerText.includes({0}) || document.body.textContent.includes({0}))";

void JourneyFixture::wait_for_text(const std::string& text, std::chrono::milliseconds limit) const {
  wait_for(fmt::format(kShows, json(text).dump()), limit);
}

bool JourneyFixture::page_shows(const std::string& text) const {
  Result<json> shown =
      session().execute(fmt::format("return {};", fmt::format(kShows, json(text).dump())));
  EXPECT_TRUE(shown) << shown.error();
  return shown && *shown == true;
}

std::string JourneyFixture::button(const std::string& label) {
  return fmt::format("//button[normalize-space(.)={}]", json(label).dump());
}

// Where a user would click the element: the middle of its box, when that
// point is in the window and hits the element (not something over it).
const char* const kClickPoint = R"(
    const e = arguments[0];
    const r = e.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const hit = document.elementFromPoint(x, y);
    return {x, y, ready: !!hit && (hit === e || e.contains(hit)) && !e.disabled,
            what: hit ? hit.outerHTML.slice(0, 120) : null};)";

void JourneyFixture::click(const std::string& xpath, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string last = "not found";
  while (Clock::now() < deadline) {
    Result<std::string> element = session().find_xpath(xpath);
    if (element) {
      Result<json> point = session().execute(kClickPoint, json::array({{{kElementKey, *element}}}));
      if (point && (*point)["ready"] == true) {
        Result<void> clicked = display().click(window_, (*point)["x"].get<int>(), (*point)["y"].get<int>());
        ASSERT_TRUE(clicked) << clicked.error();
        return;
      }
      last = point ? point->dump() : point.error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "could not click " << xpath << ": " << last << "\n" << diagnostics();
}

void JourneyFixture::type_message(const std::string& text) {
  click("//textarea[@aria-label='Message']");
  // Keys go where the focus is once the window and the box have it.
  wait_for("document.hasFocus() && document.activeElement && document.activeElement.getAttribute('aria-label') === 'Message'");
  Result<void> typed = display().type(text);
  ASSERT_TRUE(typed) << typed.error();
}

// Keys go where the focus is once the window and the field have it.
void JourneyFixture::type_into(const std::string& placeholder, const std::string& text) {
  const std::string quoted = json(placeholder).dump();
  click(fmt::format("//input[@placeholder={}]", quoted));
  wait_for(fmt::format("document.hasFocus() && document.activeElement && document.activeElement.placeholder === {}",
                       quoted));
  Result<void> typed = display().type(text);
  ASSERT_TRUE(typed) << typed.error();
}

void JourneyFixture::wait_for_value(const std::string& placeholder, const std::string& value) {
  wait_for(fmt::format("(document.querySelector('input[placeholder=' + JSON.stringify({}) + ']') || {{}}).value === {}",
                       json(placeholder).dump(), json(value).dump()));
}

void JourneyFixture::fill_in_persona() {
  ASSERT_NO_FATAL_FAILURE(type_into("What should the bot call you?", "Ada"));
  ASSERT_NO_FATAL_FAILURE(wait_for_value("What should the bot call you?", "Ada"));
  // The emoji field comes next: a click would open the character palette, so
  // the keyboard moves there from the bot name.
  ASSERT_NO_FATAL_FAILURE(type_into("Name your assistant", "Kit\tK"));
  ASSERT_NO_FATAL_FAILURE(wait_for_value("Name your assistant", "Kit"));
  ASSERT_NO_FATAL_FAILURE(wait_for_value("+", "K"));
  click("//button[.//*[normalize-space(.)='A friend who happens to be really useful']]");
  click(button("Continue"));
}

bool JourneyFixture::gateway_healthy() const {
  Result<HttpReply> reply = http_request(gateway_port(), "GET", "/health", {}, std::chrono::seconds(2));
  return reply && reply->status == 200;
}

void JourneyFixture::close_gateway_sockets() const {
  Result<HttpReply> reply = http_request(gateway_port(), "POST", "/__standin/close-all", R"({"code":1012})");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->status, 200) << reply->body;
}

std::size_t JourneyFixture::gateway_runs(const json& first_args) const {
  std::size_t n = 0;
  for (const json& line : gateway_record()) {
    const json& argv = line.value("argv", json::array());
    if (argv.size() >= first_args.size() && std::equal(first_args.begin(), first_args.end(), argv.begin())) ++n;
  }
  return n;
}

json JourneyFixture::gateway_log() const {
  Result<HttpReply> reply = http_request(gateway_port(), "GET", "/__standin/log", {}, std::chrono::seconds(5));
  if (!reply || reply->status != 200) return json::array();
  json body = json::parse(reply->body, nullptr, false);
  return body.is_object() && body.contains("entries") ? body["entries"] : json::array();
}

json JourneyFixture::wait_for_log_entry(const std::function<bool(const json&)>& match, const std::string& what,
                                        std::chrono::milliseconds limit) const {
  json found;
  const bool seen = test::eventually([&] {
    for (const json& entry : gateway_log()) {
      if (match(entry)) {
        found = entry;
        return true;
      }
    }
    return false;
  }, limit);
  EXPECT_TRUE(seen) << "the gateway never logged " << what << "\n" << gateway_log().dump(1);
  return found;
}

std::vector<json> JourneyFixture::gateway_record() const {
  std::vector<json> lines;
  std::ifstream in(record_file_);
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

std::vector<std::string> JourneyFixture::opened() const {
  std::vector<std::string> urls;
  for (const auto& call : sandbox().recorded_calls("xdg-open")) urls.push_back(call.empty() ? "" : call.front());
  return urls;
}

std::string JourneyFixture::diagnostics() const {
  std::string page = "(no session)";
  if (has_session()) {
    Result<json> text = session().execute("return document.body ? document.body.innerText : '';");
    page = text ? text->dump() : text.error();
  }
  // A page that cannot be reached is told apart from a program that ended.
  std::string program = "not started";
  if (app_pid_) {
    const std::string stat = test::read_file(fmt::format("/proc/{}/stat", *app_pid_));
    const std::size_t close = stat.rfind(')');
    program = close == std::string::npos || close + 2 >= stat.size()
                  ? fmt::format("{} has ended", *app_pid_)
                  : fmt::format("{} runs (state {})", *app_pid_, stat[close + 2]);
  }
  return fmt::format("program: {}\npage: {}\nlog tail: {}", program, page,
                     log_text().substr(log_text().size() > 4000 ? log_text().size() - 4000 : 0));
}

}  // namespace mossling::window_test
