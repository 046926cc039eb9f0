// gMock matchers for failures as values: any Result<T>, Status included.
//
//   ASSERT_THAT(result, IsOk());                           // then use *result
//   EXPECT_THAT(status, HasError("无法定位主目录"));         // failed, with exactly this message
//   EXPECT_THAT(status, HasError(HasSubstr("退出码 3")));   // failed, message matching
//
// A Result prints as `ok` or as `error "<message>"`, so an assertion that fails shows the
// message of the error it did not expect (or that it was ok).
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <utility>

#include "base/result.h"

namespace tessary {

// How GoogleTest prints a Result (found by argument-dependent lookup).
template <typename T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (result.ok()) *os << "ok";
  else *os << "error \"" << result.error().message << "\"";
}

namespace test {

class IsOkMatcher {
 public:
  template <typename T>
  bool MatchAndExplain(const Result<T>& result, ::testing::MatchResultListener*) const {
    return result.ok();
  }
  void DescribeTo(std::ostream* os) const { *os << "is ok"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "is an error"; }
};

class HasErrorMatcher {
 public:
  explicit HasErrorMatcher(::testing::Matcher<const std::string&> message) : message_(std::move(message)) {}

  template <typename T>
  bool MatchAndExplain(const Result<T>& result, ::testing::MatchResultListener* listener) const {
    if (result.ok()) return false;
    ::testing::StringMatchResultListener inner;
    const bool matched = message_.MatchAndExplain(result.error().message, &inner);
    if (!inner.str().empty()) *listener << "whose message " << inner.str();
    return matched;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is an error whose message ";
    message_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is ok or an error whose message ";
    message_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> message_;
};

// The operation succeeded.
inline ::testing::PolymorphicMatcher<IsOkMatcher> IsOk() { return ::testing::MakePolymorphicMatcher(IsOkMatcher()); }

// The operation failed with a message equal to a text, or matching a string matcher.
inline ::testing::PolymorphicMatcher<HasErrorMatcher> HasError(::testing::Matcher<const std::string&> message) {
  return ::testing::MakePolymorphicMatcher(HasErrorMatcher(std::move(message)));
}

}  // namespace test
}  // namespace tessary
