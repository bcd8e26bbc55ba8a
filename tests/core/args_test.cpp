/*
 * Puts small JSON objects through the readers of core::Args and checks the value they yield or the
 * error they give. Most of it is a table: a loop parses each row, reads the key "k" with the
 * reader the row selects, and compares the outcome as text. Separate tests check that an error
 * carries both key and command, and that a record may be null but not absent.
 */
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

// Selects the reader that read() calls. An enumerator without a case there would end in the empty
// string, with ok left as the caller set it.
enum class Kind { text, opt_text, boolean, opt_boolean, u32, u64, number, opt_i64, text_list, kind };

struct Case {
    Kind kind;
    const char* args;     // JSON object
    bool ok;
    const char* expect;   // serialized value when ok, a fragment of the error otherwise
};

std::string read(Kind k, const core::Args& a, bool& ok) {
    auto done = [&](auto r, auto show) {
        ok = r.has_value();
        return ok ? show(*r) : r.error();
    };
    auto js = [](const auto& v) { return json::serialize(json::value_from(v)); };
    // An empty optional becomes none without quotes, so it cannot be mistaken for the text "none",
    // which js would serialize with its quotes.
    auto opt = [&](const auto& v) { return v ? js(*v) : std::string("none"); };
    switch (k) {
        case Kind::text: return done(a.text("k"), js);
        case Kind::opt_text: return done(a.opt_text("k"), opt);
        case Kind::boolean: return done(a.boolean("k"), js);
        case Kind::opt_boolean: return done(a.opt_boolean("k"), opt);
        case Kind::u32: return done(a.u32("k"), js);
        case Kind::u64: return done(a.u64("k"), js);
        case Kind::number: return done(a.number("k"), js);
        case Kind::opt_i64: return done(a.opt_i64("k"), opt);
        case Kind::text_list: return done(a.text_list("k"), js);
        case Kind::kind: return done(a.kind("k"), js);
    }
    return {};
}

// Several numeric rows sit on the edges: 18446744073709551615 is 2^64-1 and still fits u64,
// 4294967296 is 2^32 and one too many for u32, and 9223372036854775808 is 2^63 and one too many
// for a signed 64-bit value. A whole number written with an exponent is accepted, so 1e3 gives
// 1000. Doubles serialize with an exponent, so 7 read as a number comes back as 7E0.
const Case cases[] = {
    {Kind::text, R"({"k":"x"})", true, R"("x")"},
    {Kind::text, R"({})", false, "missing"},
    {Kind::text, R"({"k":null})", false, "null"},
    {Kind::text, R"({"k":3})", false, "integer"},
    {Kind::opt_text, R"({})", true, "none"},
    {Kind::opt_text, R"({"k":null})", true, "none"},
    {Kind::opt_text, R"({"k":false})", false, "boolean"},
    {Kind::boolean, R"({"k":true})", true, "true"},
    {Kind::boolean, R"({"k":"true"})", false, "string"},
    {Kind::opt_boolean, R"({"k":null})", true, "none"},
    {Kind::u64, R"({"k":0})", true, "0"},
    {Kind::u64, R"({"k":18446744073709551615})", true, "18446744073709551615"},
    {Kind::u64, R"({"k":-1})", false, "negative"},
    {Kind::u64, R"({"k":1.5})", false, "fraction"},
    {Kind::u64, R"({"k":1e3})", true, "1000"},
    {Kind::u64, R"({"k":1e30})", false, "out of range"},
    {Kind::u64, R"({"k":"5"})", false, "string"},
    {Kind::u64, R"({})", false, "missing"},
    {Kind::u32, R"({"k":4294967295})", true, "4294967295"},
    {Kind::u32, R"({"k":4294967296})", false, "out of range"},
    {Kind::number, R"({"k":-2.5})", true, "-2.5E0"},
    {Kind::number, R"({"k":7})", true, "7E0"},
    {Kind::number, R"({"k":null})", false, "null"},
    {Kind::opt_i64, R"({"k":-9223372036854775808})", true, "-9223372036854775808"},
    {Kind::opt_i64, R"({"k":9223372036854775808})", false, "out of range"},
    {Kind::opt_i64, R"({"k":2.5})", false, "number"},
    {Kind::opt_i64, R"({})", true, "none"},
    {Kind::text_list, R"({"k":["a","b"]})", true, R"(["a","b"])"},
    {Kind::text_list, R"({"k":["a",1]})", false, "integer"},
    {Kind::text_list, R"({"k":"a"})", false, "array"},
    {Kind::kind, R"({"k":"series"})", true, R"("series")"},
    {Kind::kind, R"({"k":"m3u"})", false, "catalogue kind"},
};

TEST(Args, ReadsEachKindByTheChannelRules) {
    for (const auto& c : cases) {
        // The parsed value is a temporary, so obj has to be an object of its own to last through
        // the reads below.
        auto obj = json::parse(c.args).as_object();
        core::Args a("some_command", obj);
        bool ok = false;
        std::string got = read(c.kind, a, ok);
        EXPECT_EQ(ok, c.ok) << c.args << " → " << got;
        if (c.ok) EXPECT_EQ(got, c.expect) << c.args;
        else EXPECT_NE(got.find(c.expect), std::string::npos) << c.args << " → " << got;
    }
}

TEST(Args, ErrorsNameTheKeyAndTheCommand) {
    json::object obj;
    core::Args a("vault_hold", obj);
    auto r = a.u64("seconds");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("'seconds'"), std::string::npos);
    EXPECT_NE(r.error().find("'vault_hold'"), std::string::npos);
}

TEST(Args, KeysNotReadAreIgnoredAndRecordsMayBeNull) {
    auto obj = json::parse(R"({"spec":null,"extra":[1,2,3]})").as_object();
    core::Args a("warmup_start", obj);
    auto rec = a.record("spec");
    ASSERT_TRUE(rec);
    EXPECT_TRUE((*rec)->is_null());
    EXPECT_FALSE(a.record("missing"));
}

}  // namespace
