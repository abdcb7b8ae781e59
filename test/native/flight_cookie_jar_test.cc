// The cookie jar: Set-Cookie headers as RFC 6265 reads them, expiry against
// a given clock, replacement and deletion, and the cookie header built from
// what is alive.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flight/cookie_jar.h"

namespace orvane::flight {
namespace {

using std::chrono::seconds;

// 2015-10-21T07:28:00Z.
constexpr CookieTime kDate{seconds(1445412480)};

struct Date {
  const char* name;
  const char* text;
  std::optional<CookieTime> expected;
};

class CookieDate : public testing::TestWithParam<Date> {};

TEST_P(CookieDate, Reads) { EXPECT_EQ(parse_cookie_date(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Forms, CookieDate,
    testing::Values(Date{"imf_fixdate", "Wed, 21 Oct 2015 07:28:00 GMT", kDate},
                    Date{"rfc850", "Wednesday, 21-Oct-15 07:28:00 GMT", kDate},
                    Date{"asctime", "Wed Oct 21 07:28:00 2015", kDate},
                    Date{"any_order_any_case", "07:28:00 2015 OCTOBER 21", kDate},
                    Date{"one_digit_parts", "21 Oct 2015 7:28:0", kDate},
                    Date{"year_70_is_1970", "1 Jan 70 00:00:00", CookieTime(seconds(0))},
                    Date{"year_69_is_2069", "1 Jan 69 00:00:00", CookieTime(seconds(3124224000))},
                    Date{"leap_day", "29 Feb 2024 00:00:00", CookieTime(seconds(1709164800))},
                    Date{"no_leap_day", "29 Feb 2023 00:00:00", std::nullopt},
                    Date{"day_32", "32 Oct 2015 07:28:00", std::nullopt},
                    Date{"hour_24", "21 Oct 2015 24:00:00", std::nullopt},
                    Date{"before_1601", "1 Jan 1600 00:00:00", std::nullopt},
                    Date{"no_time", "21 Oct 2015", std::nullopt},
                    Date{"no_month", "21 2015 07:28:00", std::nullopt},
                    Date{"three_digit_day", "021 Oct 2015 07:28:00", std::nullopt},
                    Date{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetCookie, ReadsNameValueAndExpiry) {
  const CookieTime now{seconds(1000)};
  auto cookie = parse_set_cookie("  id = a b ; Max-Age=60; Path=/", now);
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->name, "id");
  EXPECT_EQ(cookie->value, "a b");
  EXPECT_EQ(cookie->expires, now + seconds(60));

  // The last Max-Age counts; one that is not a number is ignored.
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=5; max-age=7; MAX-AGE=x", now)->expires, now + seconds(7));
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=+5", now)->expires, std::nullopt);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=0", now)->expires, CookieTime::min());
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=-3", now)->expires, CookieTime::min());
  // Too large to add to a time is as late as it gets, not a wrap into the past.
  EXPECT_GT(parse_set_cookie("a=1; Max-Age=99999999999999999999999", now)->expires, now + seconds(1LL << 39));
  EXPECT_EQ(parse_set_cookie("a=1; Expires=not a date", now)->expires, std::nullopt);
  EXPECT_EQ(parse_set_cookie("a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", now)->expires, kDate);
}

TEST(SetCookie, RefusesWhatSetsNoCookieOrCannotBeSent) {
  const CookieTime now{seconds(0)};
  for (const char* header : {"", "novalue", "=1", " =1", ";a=1"}) {
    EXPECT_FALSE(parse_set_cookie(header, now)) << header;
  }
  for (std::string header : {std::string("a=\x01"), std::string("a=tab\there"), std::string("n\xC3\xA9=1"),
                             std::string("a=\x7F"), std::string("a=x\0y", 5)}) {
    EXPECT_FALSE(parse_set_cookie(header, now)) << header;
  }
}

TEST(Jar, KeepsReplacesAndForgets) {
  CookieJar jar;
  const CookieTime now{seconds(5000)};
  EXPECT_EQ(jar.header(now), "");
  jar.store("a=1", now);
  jar.store("b=2; Max-Age=10", now);
  jar.store("c=3; Expires=Thu, 01 Jan 1970 02:00:00 GMT", now);  // 7200
  EXPECT_EQ(jar.header(now), "a=1; b=2; c=3");
  jar.store("a=4", now);
  EXPECT_EQ(jar.header(now), "a=4; b=2; c=3");
  // b lives until 5010, exclusive.
  EXPECT_EQ(jar.header(now + seconds(9)), "a=4; b=2; c=3");
  EXPECT_EQ(jar.header(now + seconds(10)), "a=4; c=3");
  // Once gone it stays gone, even looking at an earlier time.
  EXPECT_EQ(jar.header(now), "a=4; c=3");
  EXPECT_EQ(jar.header(CookieTime(seconds(7200))), "a=4");
  jar.store("a=x; Max-Age=0", now);
  EXPECT_EQ(jar.header(now), "");
  // A cookie set again after deletion goes to the end.
  jar.store("z=1", now);
  jar.store("a=5", now);
  EXPECT_EQ(jar.header(now), "z=1; a=5");
}

TEST(Jar, ARefreshedExpiryCountsAndASessionCookieNeverExpires) {
  CookieJar jar;
  const CookieTime now{seconds(100)};
  jar.store("a=1; Max-Age=1", now);
  jar.store("a=1", now);
  EXPECT_EQ(jar.header(CookieTime::max()), "a=1");
}

}  // namespace
}  // namespace orvane::flight
