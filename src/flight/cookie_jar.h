// CookieJar: the cookies the server of one client has set (RFC 6265
// Set-Cookie headers), sent back as one "cookie" header with later calls.
//
// A client talks to one server, so a cookie is known by its name alone:
// Domain and Path are not looked at, nor are Secure and HttpOnly (the
// cookies go back over the connection they came on). Expires and Max-Age
// are kept: a cookie past its time is no longer sent, and a Set-Cookie whose
// time has passed (Max-Age=0, an Expires in the past) deletes the cookie of
// its name.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::flight {

using CookieClock = std::chrono::system_clock;
using CookieTime = std::chrono::sys_seconds;

// One Set-Cookie header value, read as RFC 6265 section 5.2 says. `expires`
// is absent for a cookie of the session (kept for the client's lifetime);
// Max-Age wins over Expires, the last of each counts, and a Max-Age of zero
// or less gives the earliest time there is.
struct SetCookie {
  std::string name;
  std::string value;
  std::optional<CookieTime> expires;
};

// Nothing when the header sets no cookie (no "=" in its first part, an
// empty name), or when the name or value holds a character that a request
// header cannot carry (control characters, tabs, bytes above 0x7E).
std::optional<SetCookie> parse_set_cookie(std::string_view header, CookieTime now);

// An Expires date as RFC 6265 section 5.1.1 reads it (so "Wed, 21 Oct 2015
// 07:28:00 GMT" and the older forms); nothing when it is no date.
std::optional<CookieTime> parse_cookie_date(std::string_view text);

class CookieJar {
 public:
  // Takes one Set-Cookie value received at `now`; a cookie of the same
  // name is replaced and keeps its place.
  void store(std::string_view set_cookie, CookieTime now);

  // "a=1; b=2": the cookies still alive at `now`, in the order they were
  // first set; empty when there are none.
  std::string header(CookieTime now);

  static CookieTime now() { return std::chrono::floor<std::chrono::seconds>(CookieClock::now()); }

 private:
  std::mutex mutex_;
  std::vector<SetCookie> cookies_;
};

}  // namespace orvane::flight
