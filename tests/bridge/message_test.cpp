// The reader of the messages pages send: every hostile shape gets an error
// naming what is wrong, within its limits, and whatever is read is what the
// page sent.

#include "shell/bridge/message.h"

#include <gtest/gtest.h>

using namespace vostrel::shell::bridge;

namespace {

std::string nested(std::size_t depth, std::string_view inner = "0")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string in_args(std::string const& value)
{
    return R"({"command":"window.title","args":{"x":)" + value + "}}";
}

// Each case breaks one rule; `error` is the whole text the page gets, or
// empty when the message must be read.
struct HostileCase {
    std::string name;
    std::string text;
    std::string error;
};

class HostileMessages : public testing::TestWithParam<HostileCase> { };

TEST_P(HostileMessages, AreAnsweredWithTheirFault)
{
    auto const& c = GetParam();
    // An exact-size copy, so that a read past the end is caught by the
    // sanitizers.
    std::unique_ptr<char[]> copy(new char[c.text.size()]);
    std::copy(c.text.begin(), c.text.end(), copy.get());
    auto read = read_page_message(std::string_view(copy.get(), c.text.size()));
    if (c.error.empty()) {
        EXPECT_TRUE(read.ok()) << read.error().message;
        return;
    }
    ASSERT_FALSE(read.ok()) << "read although " << c.name;
    EXPECT_EQ(read.error().message, c.error);
}

std::string const prefix = "invalid bridge message: ";

INSTANTIATE_TEST_SUITE_P(Cases, HostileMessages,
    testing::Values(
        HostileCase { "Empty", "", prefix + "not JSON (at byte 0)" },
        HostileCase { "NotJson", "window.title", prefix + "not JSON (at byte 0)" },
        HostileCase { "TruncatedObject", R"({"command":"window.title")", prefix + "not JSON (at byte 25)" },
        HostileCase { "TrailingGarbage", R"({"command":"window.title"} x)", prefix + "not JSON (at byte 27)" },
        HostileCase { "TwoValues", R"({"command":"a"}{"command":"b"})", prefix + "not JSON (at byte 15)" },
        HostileCase { "Array", R"(["window.title"])", prefix + "not an object" },
        HostileCase { "String", R"("window.title")", prefix + "not an object" },
        HostileCase { "Number", "5", prefix + "not an object" },
        HostileCase { "Null", "null", prefix + "not an object" },
        HostileCase { "NoCommand", R"({"args":{}})", prefix + "no `command`" },
        HostileCase { "CommandNumber", R"({"command":5})", prefix + "`command` must be a string" },
        HostileCase { "CommandNull", R"({"command":null})", prefix + "`command` must be a string" },
        HostileCase { "CommandObject", R"({"command":{"toString":"window.title"}})", prefix + "`command` must be a string" },
        HostileCase { "CommandEmpty", R"({"command":""})", prefix + "`command` is empty" },
        HostileCase { "CommandTooLong", R"({"command":")" + std::string(257, 'a') + R"("})", prefix + "`command` is longer than 256 bytes" },
        HostileCase { "CommandLongestAllowed", R"({"command":")" + std::string(256, 'a') + R"("})", "" },
        HostileCase { "ArgsArray", R"({"command":"a.b","args":[1]})", prefix + "`args` must be an object" },
        HostileCase { "ArgsString", R"({"command":"a.b","args":"x"})", prefix + "`args` must be an object" },
        HostileCase { "ArgsNull", R"({"command":"a.b","args":null})", "" },
        HostileCase { "CallbackNegative", R"({"command":"a.b","callback":-1})", prefix + "`callback` must be a whole number from 0 to 2^53 - 1" },
        HostileCase { "CallbackFraction", R"({"command":"a.b","callback":1.5})", prefix + "`callback` must be a whole number from 0 to 2^53 - 1" },
        HostileCase { "CallbackHuge", R"({"command":"a.b","callback":9007199254740992})", prefix + "`callback` must be a whole number from 0 to 2^53 - 1" },
        HostileCase { "CallbackString", R"({"command":"a.b","callback":"1"})", prefix + "`callback` must be a whole number from 0 to 2^53 - 1" },
        HostileCase { "UnknownMember", R"({"command":"a.b","origin":"vostrel-asset://localhost/"})", prefix + "unknown member \"origin\"" },
        HostileCase { "UnknownMemberLongName", R"({"command":"a.b",")" + std::string(100, 'k') + R"(":1})",
            prefix + "unknown member \"" + std::string(64, 'k') + "\"…" },
        HostileCase { "DuplicateCommand", R"({"command":"window.title","command":"window.close"})", prefix + "duplicate member \"command\"" },
        HostileCase { "DuplicateInsideArgs", in_args(R"({"a":1,"a":2})"), prefix + "duplicate member \"a\"" },
        HostileCase { "DeepestAllowed", in_args(nested(62)), "" },
        HostileCase { "TooDeep", in_args(nested(63)), prefix + "nested deeper than 64 levels" },
        HostileCase { "DeepBeyondAnyStack", std::string(100000, '['), prefix + "nested deeper than 64 levels" },
        HostileCase { "TooLarge", in_args("\"" + std::string(4 * 1024 * 1024, 'a') + "\""), prefix + "larger than 4 MiB" },
        HostileCase { "TooManyValues", in_args("[" + [] {
            std::string many = "0";
            for (int i = 0; i < 300000; ++i)
                many += ",0";
            return many;
        }() + "]"),
            prefix + "more than 262144 values" },
        HostileCase { "InvalidUtf8", "{\"command\":\"window.\xff\"}", prefix + "not JSON (at byte 19)" },
        HostileCase { "LoneSurrogate", R"({"command":"window.\ud800"})", prefix + "not JSON (at byte 25)" },
        HostileCase { "NulInString", std::string("{\"command\":\"a\0b\"}", 17), prefix + "not JSON (at byte 13)" },
        HostileCase { "EscapedNul", R"({"command":"a\u0000b"})", "" },
        HostileCase { "Ordinary", R"({"command":"window.title","args":{"label":"main"},"callback":7})", "" }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(MessageReader, ReadsWhatThePageSent)
{
    auto read = read_page_message(R"({"callback":12,"args":{"label":"main","n":[1,2.5,"x",null,true]},"command":"window.title"})");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->command, "window.title");
    EXPECT_EQ(read->args, nlohmann::json::parse(R"({"label":"main","n":[1,2.5,"x",null,true]})"));
    EXPECT_EQ(read->callback, 12u);
}

TEST(MessageReader, ArgumentsDefaultToAnEmptyObject)
{
    for (auto text : { R"({"command":"app.version"})", R"({"command":"app.version","args":null})" }) {
        auto read = read_page_message(text);
        ASSERT_TRUE(read.ok()) << text;
        EXPECT_TRUE(read->args.is_object() && read->args.empty()) << text;
        EXPECT_FALSE(read->callback.has_value());
    }
}

}
