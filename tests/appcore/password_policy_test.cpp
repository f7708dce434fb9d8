// The password-policy utilities: validation rule by rule (as a table of policy, entry and
// verdict), the readable list, lengths, automatic submission, the wrapping form, the exact-match
// helper and the sequence check.
#include "appcore/app_state_mgr.h"
#include "appcore/password_policy.h"

#include <gtest/gtest.h>

namespace {

// One row of the table. The policy is JSON text and may be empty or broken on purpose; name is
// printed when the verdict differs, so it should tell the rule being tested.
struct Case {
  const char* name;
  const char* policy;
  const char* entry;
  bool valid;
};

class PolicyValidation : public ::testing::TestWithParam<Case> {
 protected:
  // The names that the UserIDcheck rows must find inside an entry, ignoring case: "myjdoe!" holds
  // JDoe and "xALIAS7x" holds alias7. The second login id is empty because an empty text is
  // contained in any string, so a plain search would refuse "Secret1" as well.
  void SetUp() override {
    AppStateMgr::SetSessionUserName("JDoe");
    AppStateMgr::SetLoginIds({"alias7", ""});
  }
  // AppStateMgr keeps its values in static state that outlives the fixture, so names left here
  // would be seen by whichever test runs next in this process.
  void TearDown() override {
    AppStateMgr::SetSessionUserName(QString());
    AppStateMgr::SetLoginIds({});
  }
};

TEST_P(PolicyValidation, Verdict) {
  const Case& c = GetParam();
  QString entry = QString::fromUtf8(c.entry);
  EXPECT_EQ(utils::validateStringWithRegEx(entry, QString::fromUtf8(c.policy)), c.valid) << c.name;
}

// Most rows hold one rule, so a failure points at that rule. Length is measured after trimming: "
// abc " has three characters left and misses a minL of 4. With minL 8 and maxL 6 the maximum is
// dropped, so eight letters pass and seven fail. For the count rules -1 means none allowed, while
// a positive number is a minimum.
const Case kCases[] = {
    {"blanks only fail even without a policy", "", "   ", false},
    {"anything passes an empty policy", "", "x", true},
    {"a broken policy fails", "{minL:", "Secret1", false},
    {"an array is no policy", "[1]", "Secret1", false},
    {"minimum length met", R"({"minL":4})", "abcd", true},
    {"minimum length counts the trimmed entry", R"({"minL":4})", " abc ", false},
    {"maximum length exceeded", R"({"maxL":4})", "abcde", false},
    {"maximum below minimum is ignored, minimum applies", R"({"minL":8,"maxL":6})", "abcdefgh", true},
    {"...and the minimum still refuses", R"({"minL":8,"maxL":6})", "abcdefg", false},
    {"keys ignore case", R"({"MINL":4})", "abc", false},
    {"a number in a string counts as 0", R"({"minDg":"2"})", "abc", true},
    {"digits required", R"({"minDg":2})", "abc1", false},
    {"digits met", R"({"minDg":2})", "a1b2", true},
    {"no lower case allowed", R"({"minLc":-1})", "ABCd", false},
    {"upper case required", R"({"minUc":1})", "abc", false},
    {"no special characters: a blank counts", R"({"minSc":-1})", "ab cd", false},
    {"special characters met", R"({"minSc":2})", "a!b-", true},
    {"forbidden text", R"({"charsNotAllowed":["#","xy"]})", "abxyz", false},
    {"forbidden text is case-sensitive", R"({"charsNotAllowed":["xy"]})", "abXYz", true},
    {"three equal letters exceed repetition 2", R"({"Repetition":2})", "aaa", false},
    {"followed by another letter they pass", R"({"Repetition":2})", "aaab", true},
    {"repetition 0 is no rule", R"({"Repetition":0})", "aaaa", true},
    {"ascending digits", R"({"SeqCheck":"ASC"})", "1234", false},
    {"ascending small letters", R"({"SeqCheck":"asc"})", "abcd", false},
    {"last two swapped", R"({"SeqCheck":"ASC"})", "1243", true},
    {"ascending letters starting with a capital", R"({"SeqCheck":"ASC"})", "Abcd", true},
    {"descending only checked for DSC", R"({"SeqCheck":"ASC"})", "4321", true},
    {"descending", R"({"SeqCheck":"DSC"})", "dcba", false},
    {"either direction", R"({"SeqCheck":"BOTH"})", "4321", false},
    {"one character is no sequence", R"({"SeqCheck":"BOTH"})", "7", true},
    {"user name in other case", R"({"UserIDcheck":"true"})", "myjdoe!", false},
    {"login id", R"({"UserIDcheck":"TRUE"})", "xALIAS7x", false},
    {"an empty login id does not refuse everything", R"({"UserIDcheck":"true"})", "Secret1", true},
    {"check off", R"({"UserIDcheck":"false"})", "jdoe", true},
    {"unknown keys are ignored", R"({"colour":"blue","msg":"m"})", "x", true},
    {"the whole strict policy", R"({"minL":8,"maxL":12,"minDg":1,"minUc":1,"minSc":1})", "Secret!12", true},
};

INSTANTIATE_TEST_SUITE_P(Rules, PolicyValidation, ::testing::ValuesIn(kCases));

// A plain TEST, so the fixture's names are not set and the store is filled here. The login ids are
// emptied to leave the blank user name as the sole candidate; if it were trimmed to nothing and
// still searched for, "Secret1" would be refused.
TEST(PolicyValidationUser, EmptySessionUserDoesNotRefuseEverything) {
  AppStateMgr::SetSessionUserName("   ");
  AppStateMgr::SetLoginIds({});
  QString entry = "Secret1";
  EXPECT_TRUE(utils::validateStringWithRegEx(entry, R"({"UserIDcheck":"true"})"));
}

// Builds the expected HTML in full, because the test compares whole strings. A change to the
// heading or the list style in the production text has to be repeated here, or the list rows fail
// together.
QString list(std::initializer_list<const char*> lines) {
  QString items;
  for (const char* line : lines) items += QStringLiteral("<li>%1</li>").arg(QString::fromUtf8(line));
  return QStringLiteral(
             "<html><center>Password Requirements -</center><ul style=\"margin-top: 0px; margin-bottom: 0px; "
             "margin-left: 20px; margin-right: 0px; -qt-list-indent:0;\">%1</ul></html>")
      .arg(items);
}

// The rule lines come first and the length line last, also when no length is set. A count of 1
// takes the singular and 0 the plural, as "Min 1 digit" and "Min 0 digits" show. The forbidden "#"
// is given twice but listed once, and a blank is spelled SPACE. A msg replaces the whole list
// without the HTML frame. "{}" still yields a list, whereas empty or unreadable text yields an
// empty string.
TEST(ReadablePolicy, Lines) {
  struct {
    const char* policy;
    QString html;
  } cases[] = {
      {"{}", list({"Length - No Constraints"})},
      {R"({"minL":8,"maxL":6})", list({"Minimum length 8 Characters"})},
      {R"({"minL":6,"maxL":6})", list({"Length 6 Characters"})},
      {R"({"maxL":9})", list({"Maximum length 9 Characters"})},
      {R"({"minL":3})", list({"Minimum length 3 Characters"})},
      {R"({"minL":3,"maxL":9})", list({"Length 3-9 Characters"})},
      {R"({"minDg":"2"})", list({"Min 0 digits", "Length - No Constraints"})},
      {R"({"minDg":1,"minLc":-1,"minSc":3,"minUc":1})",
       list({"Min 1 digit", "No lowercase characters", "Min 3 special characters", "Min 1 uppercase character",
             "Length - No Constraints"})},
      {R"({"charsNotAllowed":[" ","#","#"]})",
       list({"Do not use character:", "  ", "SPACE", "  ", "#", "Length - No Constraints"})},
      {R"({"Repetition":1,"SeqCheck":"Both","UserIDcheck":"True"})",
       list({"Do not repeat characters more than once", "No sequential characters",
             "UserID should not be part of password", "Length - No Constraints"})},
      {R"({"Repetition":3,"SeqCheck":"DSC"})",
       list({"Do not repeat characters more than 3 times", "Characters should not be in descending order",
             "Length - No Constraints"})},
      {R"({"minL":8,"msg":"Use 8 or more characters."})", "Use 8 or more characters."},
      {"", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::convertRegExToReadableFormat(c.policy), c.html) << c.policy;
}

// A limit is taken over when it is a positive number. 0, -3 and the string "12" fall back to the
// defaults 30 and 1, as do an empty and a broken policy, and the key's case does not matter.
TEST(PolicyLengths, DefaultsAndValues) {
  struct {
    const char* policy;
    int max;
    int min;
  } cases[] = {
      {"", 30, 1},           {"{broken", 30, 1},       {R"({"maxL":12,"minL":8})", 12, 8},
      {R"({"MAXL":0,"minl":-3})", 30, 1}, {R"({"maxL":"12"})", 30, 1},
  };
  for (const auto& c : cases) {
    QString policy = c.policy;
    // -7 is neither a default nor an expected result, so an output that the call leaves unwritten
    // fails the comparison.
    int max = -7;
    int min = -7;
    // The maximum comes before the minimum, both in the outputs and in the defaults; swapping
    // either pair would still compile.
    utils::getMinMaxLengthFromPolicy(policy, max, min, 30, 1);
    EXPECT_EQ(max, c.max) << c.policy;
    EXPECT_EQ(min, c.min) << c.policy;
  }
}

// The JSON value true and the string "true" in any case switch it on, and the key ignores case
// too. Another word, an absent key, an empty policy or broken JSON leaves it off.
TEST(AutoSubmit, OnlyTrueInAnyCase) {
  struct {
    const char* policy;
    bool on;
  } cases[] = {
      {R"({"AutoSubmitPassword":"true"})", true}, {R"({"autosubmitpassword":"TRUE"})", true},
      {R"({"AutoSubmitPassword":"yes"})", false}, {R"({"AutoSubmitPassword":true})", true},
      {R"({"minL":6})", false},                   {"", false},
      {"[", false},
  };
  for (const auto& c : cases) {
    QString policy = c.policy;
    EXPECT_EQ(utils::autoSubmitPassword(policy), c.on) << c.policy;
  }
}

// Both texts are handed in already filled, and the three steps run on the same variables. The
// first JSON has a type but no text, so text must remain "kept"; the last is empty, so the "regex"
// of the step before must survive.
TEST(WrappedPolicy, FillsOnlyWhatItHas) {
  QString type = "kept";
  QString text = "kept";
  QString json = R"({"POLICYTYPE":"text"})";
  utils::getPoilcyTypeAndPolicyData(json, type, text);
  EXPECT_EQ(type, "text");
  EXPECT_EQ(text, "kept");
  json = R"({"policyType":"regex","policyText":"^[a-z]+$"})";
  utils::getPoilcyTypeAndPolicyData(json, type, text);
  EXPECT_EQ(type, "regex");
  EXPECT_EQ(text, "^[a-z]+$");
  json = "";
  utils::getPoilcyTypeAndPolicyData(json, type, text);
  EXPECT_EQ(type, "regex");
}

// The expression has to cover the whole trimmed text: "abc1" fails on its last character. A blank
// text fails even against ".*", which would match an empty string, and a blank expression matches
// nothing.
TEST(ExactMatch, WholeTrimmedText) {
  EXPECT_TRUE(utils::RegExpExactMatch(" abc ", "[a-z]+"));
  EXPECT_FALSE(utils::RegExpExactMatch("abc1", "[a-z]+"));
  EXPECT_FALSE(utils::RegExpExactMatch("   ", ".*"));
  EXPECT_FALSE(utils::RegExpExactMatch("abc", "  "));
  EXPECT_FALSE(utils::RegExpExactMatch("abc", "[a-"));  // not an expression
}

// Mode 0 accepts a run in either direction, 1 ascending and 2 descending, so "cba" is a run for 0
// and 2 but not for 1. One character is no run, and a single step out of order, as in "1235", ends
// it.
TEST(Sequence, ByDirection) {
  struct {
    const char* text;
    int mode;
    bool run;
  } cases[] = {
      {"1234", 0, true}, {"abc", 1, true}, {"cba", 0, true}, {"cba", 1, false}, {"cba", 2, true},
      {"1235", 0, false}, {"a", 0, false}, {"  ", 0, false}, {"12 ", 1, false},
  };
  for (const auto& c : cases) {
    QString text = c.text;
    EXPECT_EQ(utils::checkForSequence(text, c.mode), c.run) << c.text << " " << c.mode;
  }
}

}  // namespace
