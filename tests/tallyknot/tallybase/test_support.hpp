#pragma once
// Helpers shared by the Tallybase suites.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tallybase/calendar.hpp"
#include "tallybase/instant.hpp"

namespace tallybase::testing {

// Sets the process's time zone for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) ::setenv("TZ", previous_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// An instant from a UTC wall-clock time.
inline Instant utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  return Instant{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss}};
}

// An instant from a wall-clock time in the process's current time zone.
inline Instant local(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  const auto wall = local_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
  return Calendar{}.instant(Calendar::LocalTime{wall});
}

// The per-test temporary folder that HOME and TMPDIR point to.
std::string testRoot();

}  // namespace tallybase::testing
