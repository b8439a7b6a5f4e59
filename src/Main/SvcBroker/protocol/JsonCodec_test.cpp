/*
 * Exercises the JSON primitives of the protocol layer: parsing, typed member reads with a default,
 * the small ticket, server list and server error decoders, ticket masking and the writing of wire
 * text. Most tests walk a table of rows, with a scoped trace naming the row that failed. Expected
 * failures go through ProtocolErrorOf, which turns a thrown session exception into its message, so
 * an exact message can be compared like a value. The tests share no state, so they can run in any
 * order.
 */
#include "protocol/JsonCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/SessionException.h"

namespace {

// The message of the protocol error `call` throws; "" when it throws none.
std::string ProtocolErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CSessionException& e) {
    // The code is checked here, so a row that compares only messages still fails when the
    // exception carries another code.
    EXPECT_EQ(e.GetCode(), 666);
    return e.GetMessage();
  }
  return "";
}

JsonValuePtr Parse(const char* text) {
  JsonValuePtr value;
  // EXPECT does not stop the test, so after a failed parse the caller still goes on with whatever
  // `value` holds.
  EXPECT_TRUE(JsonParse(text, &value)) << text;
  return value;
}

TEST(JsonCodecTest, ParseTellsTheJsonNullFromText) {
  JsonValuePtr value;
  EXPECT_TRUE(JsonParse("null", &value));
  // JSON null parses successfully and yields a null pointer. Only the return value separates it
  // from a failed parse, so callers must not test the pointer for that.
  EXPECT_EQ(value.get(), nullptr);
  EXPECT_FALSE(JsonParse("", &value));
  EXPECT_FALSE(JsonParse("{\"a\":", &value));
  EXPECT_FALSE(JsonParse("<html>", &value));
}

TEST(JsonCodecTest, MemberReadersFallBackToTheDefault) {
  JsonValuePtr object = Parse(R"({"i":7,"big":4294967295,"neg":-90,"over":4294967296,"real":1.5,"s":"text",)"
                              R"("b":true,"n":null,"istr":"7"})");
  struct Row {
    const char* key;
    // What JsonGetInt must give with a default of 11. A real number and a numeric string are not
    // converted: 1.5 and "7" both give 11.
    LONG number;
    std::string text;
    // The default here is false, so only a member that is a JSON true can turn this on; the number
    // 7 does not count as true.
    bool flag;
  } const rows[] = {
      {"i", 7, "d", false},     {"big", -1, "d", false},  // 4294967295 read as unsigned
      {"neg", -90, "d", false}, {"over", 0, "d", false},  // the low 32 bits
      {"real", 11, "d", false}, {"s", 11, "text", false}, {"b", 11, "d", true},
      {"n", 11, "d", false},    {"istr", 11, "7", false}, {"missing", 11, "d", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(JsonGetInt(row.key, object.get(), 11), row.number);
    EXPECT_EQ(JsonGetString(row.key, object.get(), "d"), row.text);
    EXPECT_EQ(JsonGetBool(row.key, object.get(), false), row.flag);
  }
  // Casting the LONG back to ULONG recovers the full unsigned value: 4294967295 is read as -1 and
  // returns as 4294967295. Ids above 2147483647 depend on this.
  EXPECT_EQ(static_cast<ULONG>(JsonGetInt("big", object.get(), 0)), 4294967295u);
  // Lookups on anything but an object find nothing.
  JsonValuePtr array = Parse(R"([{"i":7}])");
  EXPECT_EQ(JsonGetInt("i", array.get(), 3), 3);
  // A null pointer is also what a parsed JSON null looks like, so the readers must accept it and
  // give the default.
  EXPECT_EQ(JsonGetString("i", nullptr, "d"), "d");
  EXPECT_TRUE(JsonGetBool("b", nullptr, true));
}

TEST(JsonCodecTest, SmallAnswersDecodeOrFailWithTheirMessages) {
  EXPECT_EQ(DecodeTicket(R"({"ticket":"T1"})"), "T1");
  // A ticket of the wrong type, or an answer that is no object, gives an empty string; a throw is
  // expected only for text that does not parse.
  EXPECT_EQ(DecodeTicket(R"({"ticket":5})"), "");
  EXPECT_EQ(DecodeTicket("[1]"), "");
  EXPECT_EQ(ParseServerList(R"(["s1","s2"])"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(ParseServerList("[]").empty());
  ServerError_t error = ParseServerError(R"({"code":12,"reason":"R"})");
  EXPECT_EQ(error.code, 12);
  EXPECT_EQ(error.reason, "R");
  EXPECT_EQ(error.detail, "");

  struct Row {
    std::function<void()> call;
    const char* message;
  } const rows[] = {
      {[] { DecodeTicket("{"); }, "A ticket was received with an incorrect parse structure."},
      {[] { ParseServerList(""); }, "A server list was received with an incorrect parse structure."},
      {[] { ParseServerList(R"({"a":1})"); }, "A server list was received without an array type."},
      {[] { ParseServerList("null"); }, "A server list was received without an array type."},
      {[] { ParseServerList(R"(["s1",2])"); }, "A server was received without a string type."},
      {[] { ParseServerError("<html/>"); },
       "A server error was received without a valid parse structure or object type."},
      {[] { ParseServerError("[]"); }, "A server error was received without a valid parse structure or object type."},
      {[] { ParseServerError(R"({"code":0,"reason":"R"})"); },
       "A server error was received without a non-zero code or non-empty reason."},
      {[] { ParseServerError(R"({"code":3,"reason":""})"); },
       "A server error was received without a non-zero code or non-empty reason."},
      {[] { ParseServerError(R"({"code":"3","reason":"R"})"); },
       "A server error was received without a non-zero code or non-empty reason."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(ProtocolErrorOf(row.call), row.message);
  }
}

TEST(JsonCodecTest, LoggableBodiesShowOnlyTheStartOfEveryTicket) {
  struct Row {
    const char* name;
    std::string body;
    // The first four characters of the ticket as written in the body, then three dots. An escape
    // counts as its two raw characters, so ab\"cdef shows as ab\"..., and the dots follow even a
    // two-character ticket. Masking has to work on the raw text, because a body may be cut off
    // before the closing quote.
    std::string shown;
  } rows[] = {
      {"no ticket", "{\"caption\":\"Summer\",}", "{\"caption\":\"Summer\",}"},
      {"request", "{\"ticket\":\"T1CKET-xyz\",}", "{\"ticket\":\"T1CK...\",}"},
      {"blanks and escapes", "{ \"ticket\" : \"ab\\\"cdef\" }", "{ \"ticket\" : \"ab\\\"...\" }"},
      {"short ticket", "{\"ticket\":\"ab\"}", "{\"ticket\":\"ab...\"}"},
      {"two tickets", "[{\"ticket\":\"AAAAAAAA\"},{\"ticket\":\"BBBBBBBB\"}]",
       "[{\"ticket\":\"AAAA...\"},{\"ticket\":\"BBBB...\"}]"},
      {"not a string", "{\"ticket\":12345678}", "{\"ticket\":12345678}"},
      {"cut short", "{\"ticket\":\"SECRETSECRET", "{\"ticket\":\"SECR..."},
      {"escape at the end", "{\"ticket\":\"SECRETSECRE\\", "{\"ticket\":\"SECR..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LoggableBody(row.body), row.shown);
  }
}

TEST(JsonCodecTest, QuoteEscapesOnlyBackslashAndQuote) {
  struct Row {
    std::string text;
    // Line breaks, tabs, control bytes and non-ASCII bytes pass through unchanged. Each backslash
    // and quote gets its own backslash, so the two characters \" become the four characters \\\"
    // between the outer quotes.
    std::string quoted;
  } const rows[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"line\nbreak\ttab", "\"line\nbreak\ttab\""},
      {"caf\xc3\xa9 \x01", "\"caf\xc3\xa9 \x01\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(JsonQuote(row.text), row.quoted);
  }
}

TEST(JsonCodecTest, NumbersAndMembersHaveTheirWireForm) {
  EXPECT_EQ(JsonNumber(0), "0");
  EXPECT_EQ(JsonNumber(4294967295u), "4294967295");
  // Negative values travel as their unsigned 32-bit form: 4294967296 - 90 = 4294967206.
  EXPECT_EQ(JsonNumber(static_cast<uint32_t>(-90)), "4294967206");
  std::string text;
  // The key is quoted like any text, while the value is appended as given, so it must already be
  // JSON. The comma after each member stays, also after the last.
  JsonAppendMember(text, "k\"ey", JsonBool(true));
  JsonAppendMember(text, "n", JsonNumber(3));
  EXPECT_EQ(text, "\"k\\\"ey\":true,\"n\":3,");
  EXPECT_EQ(EncodeTicket("T"), "{\"ticket\":\"T\",}");
}

}  // namespace
