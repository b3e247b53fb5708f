#include "base/url/url.h"
#include <gtest/gtest.h>
TEST(Url, Placeholder) { EXPECT_TRUE(vostrel::URL::parse("https://a/").ok()); }
