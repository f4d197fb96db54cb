// The login-address rules on the cases a user meets; the generated table in
// login-address-oracle.test.mjs compares them with Node's URL parser.
#include "login_address.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// The expected result depends on the profile as well as the input: for page-4 a bare "/" path
// becomes /index.html with query and fragment kept, while for page-2 it stays "/".
TEST(LoginAddressTest, CheckedAndNormalised) {
  struct Case {
    std::string profile, input, expected;  // the address, or the error text
  };
  const std::string invalid(kInvalidLoginAddressMessage), not_allowed(kLoginAddressNotAllowedMessage);
  // In the second case the wide and no-break spaces around the address go, the scheme is lowered,
  // the default port 443 is dropped and /a/../b folds to /b. Text that does not parse expects the
  // invalid message; a parsed address with another scheme or with user details expects the other
  // one.
  const std::vector<Case> cases{
      {"page-3", "  https://Example.COM  ", "https://example.com/"},
      {"page-3", "\u3000HTTPS://example.com:443/a/../b?x#y\u00a0", "https://example.com/b?x#y"},
      {"page-1", "http://127.1:8080", "http://127.0.0.1:8080/"},
      {"page-1", "http://[0:0::1]/", "http://[::1]/"},
      {"page-4", "https://four.example", "https://four.example/index.html"},
      {"page-4", "https://four.example/?a=1#top", "https://four.example/index.html?a=1#top"},
      {"page-4", "https://four.example/member/", "https://four.example/member/"},
      {"page-2", "https://two.example/", "https://two.example/"},
      {"page-2", "", invalid},
      {"page-2", "   ", invalid},
      {"page-2", "https://two.example/a b", invalid},
      {"page-2", "two.example", invalid},
      {"page-2", "http://exa mple.com", invalid},
      {"page-2", "http://[::1", invalid},
      {"page-2", "ftp://two.example/", not_allowed},
      {"page-2", "mailto:someone", not_allowed},
      {"page-2", "https://user@two.example/", not_allowed},
      {"page-2", "https://:secret@two.example/", not_allowed},
  };
  for (const auto& c : cases) {
    LoginAddress got = check_login_address(c.profile, c.input);
    // One string column serves both outcomes, since ok() picks which field is compared.
    EXPECT_EQ(got.ok() ? got.address : got.error, c.expected) << c.profile << " " << c.input;
  }
}

TEST(LoginAddressTest, LoginPageKeepsOnlyTheOrigin) {
  struct Case {
    std::string current;
    std::optional<std::string> expected;
  };
  // Port 8443 survives while path, query and fragment give way to /login.html. No value is
  // expected when the path already ends in login.html, in either letter case, or when the address
  // is not http or https; /Entry/login does not count as the login page.
  const std::vector<Case> cases{
      {"https://four.example:8443/index.html?x=1#frag", "https://four.example:8443/login.html"},
      {"http://127.0.0.1:5000/Entry/login", "http://127.0.0.1:5000/login.html"},
      {"https://four.example/login.html?next=1", std::nullopt},
      {"https://four.example/member/LOGIN.HTML", std::nullopt},
      {"about:blank", std::nullopt},
      {"file:///tmp/login", std::nullopt},
      {"quend://localhost/index.html", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(login_page_url(c.current), c.expected) << c.current;
}

}  // namespace
}  // namespace zarn
