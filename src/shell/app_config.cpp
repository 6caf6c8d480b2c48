/*
 * Fills the configuration from constants, either on the calling thread or on a temporary one with
 * a larger stack. In the second case the two threads share a ConfigJob: the worker stores a
 * configuration or an exception in it, and the caller reads it only after the join, so no lock is
 * needed.
 */
#include "shell/app_config.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "core/app_identity.hpp"

namespace mossling {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

struct ConfigJob {
  AppConfig config;
  std::exception_ptr failure;
};

void* build_config(void* raw) {
  auto* job = static_cast<ConfigJob*>(raw);
  pthread_setname_np(pthread_self(), "app-config");
  // An exception leaving a thread's start function would end the process, so it is stored here and
  // rethrown by the waiting caller.
  try {
    job->config = generate_app_configuration();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

AppConfig generate_app_configuration() {
  AppConfig c;
  c.product_name = "Mossling";
  c.version = std::string(kAppVersion);
  c.identifier = std::string(kAppIdentifier);
  c.window_label = "main";
  c.window_width = 980;
  c.window_height = 900;
#ifdef MOSSLING_UI_DEV_SERVER
  // Development builds show the interface's dev server instead.
  c.start_url = "http://localhost:3000/";
  c.page_origin = "http://localhost:3000";
#else
  c.start_url = "app://localhost/index.html";
  // Has to stay the scheme and host of start_url, without a path; change the two together.
  c.page_origin = "app://localhost";
#endif
  return c;
}

Result<AppConfig> generate_app_configuration_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  // Lives in this frame while the worker writes to it, so no return may come between a successful
  // create and the join.
  ConfigJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  // pthread calls return their error number instead of setting errno. No thread exists on this
  // path, so there is nothing to join.
  if (rc != 0) return Err{fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc))};
  pthread_join(thread, nullptr);
  if (job.failure) {
    try {
      std::rethrow_exception(job.failure);
    } catch (const std::exception& e) {
      return Err{fmt::format("the generated application configuration failed during its creation: {}",
                             e.what())};
    } catch (...) {
      return Err{"the generated application configuration failed during its creation"};
    }
  }
  return job.config;
}

}  // namespace mossling
