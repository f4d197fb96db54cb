/*
 * Checks the rules that turn a profile id and a slot into a window's identity: which ids and slots
 * are accepted, which label they give, and what context script a profile window receives. The
 * context function applies both checks and returns either the full context or a refusal text.
 * Trimming is tested on its own, since the checks do not trim their input.
 */
#include "window_identity.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(WindowIdentityTest, KnownProfileIdsAreExactlyTheSix) {
  for (const char* id : {"page-1", "page-new-home", "page-2", "page-3", "page-4", "page-5"}) {
    EXPECT_TRUE(is_known_profile_id(id)) << id;
  }
  // Matching is exact: letter case, a surrounding space, a missing suffix or one extra character
  // is enough for a refusal.
  for (const char* id : {"page-6", "page-0", "Page-1", " page-1", "page-1 ", "", "page-", "page-11",
                         "page-new-home2", "PAGE-NEW-HOME", "page-x"}) {
    EXPECT_FALSE(is_known_profile_id(id)) << id;
  }
}

TEST(WindowIdentityTest, SlotRules) {
  // Letters, digits, underscore and hyphen are accepted up to 48 characters; the list below
  // refuses 49, an empty slot, other punctuation and letters outside ASCII.
  for (const std::string& slot : {std::string("main"), std::string("account-2"), std::string("admin-preview"),
                                   std::string("A_b-9"), std::string(48, 'x')}) {
    EXPECT_TRUE(is_valid_slot(slot)) << slot;
  }
  for (const std::string& slot : {std::string(""), std::string(49, 'x'), std::string("a b"), std::string("a.b"),
                                   std::string("账户"), std::string("é")}) {
    EXPECT_FALSE(is_valid_slot(slot)) << slot;
  }
}

TEST(WindowIdentityTest, Labels) {
  // The slot "main" gives the bare label whatever the profile, while "Main" is treated as an
  // ordinary slot. Platform windows keep the long form even for "main".
  EXPECT_EQ(window_label_for("page-3", "main"), "main");
  EXPECT_EQ(window_label_for("page-4", "account-3"), "profile-page-4-account-3");
  EXPECT_EQ(window_label_for("page-4", "Main"), "profile-page-4-Main");
  EXPECT_EQ(platform_window_label_for("page-2", "main"), "platform-page-2-main");
}

TEST(WindowIdentityTest, ProfileWindowContext) {
  auto secondary = profile_window_context("page-2", "account-2");
  ASSERT_TRUE(std::holds_alternative<ProfileWindowContext>(secondary));
  const auto& context = std::get<ProfileWindowContext>(secondary);
  EXPECT_EQ(context.label, "profile-page-2-account-2");
  EXPECT_EQ(context.url, "index.html");
  // Compared as whole text, so the order of the keys and the closing semicolon count too.
  EXPECT_EQ(context.init_script,
            R"(globalThis.__ZARN_WINDOW_CONTEXT__={"processEulaAccepted":true,"profile":"page-2","secondary":true,"slot":"account-2"};)");

  auto main = profile_window_context("page-new-home", "main");
  ASSERT_TRUE(std::holds_alternative<ProfileWindowContext>(main));
  EXPECT_EQ(std::get<ProfileWindowContext>(main).label, "main");
  EXPECT_NE(std::get<ProfileWindowContext>(main).init_script.find(R"("secondary":false)"), std::string::npos);

  for (const auto& [profile, slot] : std::vector<std::pair<std::string, std::string>>{
           {"page-6", "main"}, {" page-2", "main"}, {"page-2", ""}, {"page-2", "a b"}}) {
    // A refusal arrives as the string alternative of the variant, with one message for a bad
    // profile and a bad slot alike.
    auto refused = profile_window_context(profile, slot);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << profile << "/" << slot;
    EXPECT_EQ(std::get<std::string>(refused), kInvalidIdentityMessage);
  }
}

TEST(WindowIdentityTest, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t page-2 \r\n"), "page-2");
  // The ideographic space takes three bytes in UTF-8 and the no-break space two, so each must be
  // removed as a whole character.
  EXPECT_EQ(trim_white_space("\u3000page-2\u00A0"), "page-2");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_EQ(trim_white_space("配方"), "配方");  // multi-byte letters are not white space
}

}  // namespace
}  // namespace zarn
