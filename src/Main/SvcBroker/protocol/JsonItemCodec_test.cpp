/*
 * Checks the item decoders and encoders against the model classes. Decoding tests fill an item
 * with distinctive values, apply the expected changes to a second item filled the same way, decode
 * into the first and compare the two whole, so a field changed by mistake shows up as well as one
 * missed. Failure tests compare the exact protocol messages and look at what state the target is
 * left in. The encoder test compares complete wire texts, so member order, omitted members and
 * trailing commas all count.
 */
#include "protocol/JsonItemCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "model/AbuseReport.h"
#include "model/CommentItemArray.h"
#include "model/FrameArray.h"
#include "model/Invitation.h"
#include "model/LoopItem.h"
#include "model/SubscriberArray.h"
#include "model/UserProfile.h"
#include "protocol/JsonCodec.h"
#include "protocol/SessionException.h"

namespace {

// Gives the dump as a string so that a failed comparison can print both items in full.
template <typename Item>
std::string DumpOf(const Item& item) {
  std::ostringstream out;
  item.Dump(out);
  return out.str();
}

// Relies on the item's own Equals, so it sees only the fields that Equals compares. Tests that
// care about BaseValue check it separately.
template <typename Item>
void ExpectSame(const Item& actual, const Item& expected) {
  EXPECT_TRUE(actual.Equals(expected)) << "actual:\n" << DumpOf(actual) << "expected:\n" << DumpOf(expected);
}

// Gives "" when nothing is thrown, which matches none of the expected messages, so a missing
// exception fails the comparison. Exceptions of other types are not caught here.
std::string ProtocolErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CSessionException& e) {
    EXPECT_EQ(e.GetCode(), 666);
    return e.GetMessage();
  }
  return "";
}

// A loop whose every field differs from what an answer or the defaults give.
void FillLoop(CLoopItem& loop) {
  loop.LOCAL_ID = 3;
  loop.LOOP_ID = 5;
  loop.OWNER_NAME = "owner";
  loop.CAPTION = "old";
  loop.DESCRIPTION = "old description";
  loop.KEYWORDS = "old tags";
  loop.PUBLIC = true;
  loop.TYPE = "kind";
  loop.MAX_FRAMES = 7;
  loop.CREATION_DATE = 11;
  loop.MODIFIED_DATE = 12;
  loop.LOOP_TYPE = 2;
  loop.NOW_PLAYING = true;
  loop.USER_CATEGORY = "category";
  // Has no JSON member, so it shows whether the copy made during decoding really carries over the
  // rest of the item.
  loop.BaseValue = 42;
}

TEST(JsonItemCodecTest, LoopAnswersDecodeOverTheirDefaults) {
  struct Row {
    const char* name;
    const char* text;
    // Fields that a row does not mention must keep their filled value. For the empty object that
    // includes the type "kind" and the owner "owner", which the defaults leave alone.
    std::function<void(CLoopItem&)> expect;  // changes from the filled loop
  } const rows[] = {
      {"empty object gives the defaults", "{}",
       [](CLoopItem& l) {
         l.LOOP_ID = 0;
         l.CAPTION = l.DESCRIPTION = l.KEYWORDS = "";
         l.CREATION_DATE = 0;
         l.PUBLIC = false;
         l.COLLABORATIVE = l.SHAREABLE = l.COMMENTABLE = true;
         l.MAX_FRAMES = 200;
       }},
      {"every member",
       R"({"id":4294967295,"name":"Trip \"1\"","type":"public","description":"d",)"
       R"("creationdate":1700000000,"tags":"t","public":true,"collaborative":false,)"
       R"("shareable":false,"commentable":false,"maxframes":-1,"owner":"Ann","extra":1})",
       [](CLoopItem& l) {
         // The largest unsigned id has to survive being read through a signed LONG, where it is -1
         // for a moment.
         l.LOOP_ID = 4294967295u;
         l.CAPTION = "Trip \"1\"";
         l.TYPE = "public";
         l.DESCRIPTION = "d";
         l.CREATION_DATE = 1700000000;
         l.KEYWORDS = "t";
         l.PUBLIC = true;
         l.COLLABORATIVE = l.SHAREABLE = l.COMMENTABLE = false;
         // -1 is taken as sent and is not replaced by the default of 200.
         l.MAX_FRAMES = -1;
         l.OWNER_NAME = "Ann";
       }},
      {"members of another type give the defaults",
       R"({"id":"9","name":3,"public":1,"collaborative":"false","maxframes":"5","owner":null})",
       [](CLoopItem& l) {
         // The string "9" is not converted to a number, so the id falls to the default 0. The null
         // owner likewise falls back, but to the old owner, since the owner has no fixed default.
         l.LOOP_ID = 0;
         l.CAPTION = l.DESCRIPTION = l.KEYWORDS = "";
         l.CREATION_DATE = 0;
         l.PUBLIC = false;
         l.COLLABORATIVE = l.SHAREABLE = l.COMMENTABLE = true;
         l.MAX_FRAMES = 200;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CLoopItem loop, expected;
    FillLoop(loop);
    FillLoop(expected);
    // Both loops start out equal, so the row has to state only the differences.
    row.expect(expected);
    ParseLoop(row.text, loop);
    ExpectSame(loop, expected);
    // Checked on its own, beside the comparison of the whole loop.
    EXPECT_EQ(loop.BaseValue, 42);
  }
}

TEST(JsonItemCodecTest, DecodingALoopKeepsWhatTheDataLeavesOut) {
  CLoopItem loop, expected;
  FillLoop(loop);
  FillLoop(expected);
  expected.CAPTION = "new";
  JsonValuePtr data;
  // ASSERT rather than EXPECT, because without a parsed tree the decode below would throw and hide
  // the real cause.
  ASSERT_TRUE(JsonParse(R"({"name":"new"})", &data));
  // Calls the decoder directly, without the defaults that ParseLoop sets first. A missing member
  // therefore keeps the loop's old value, and only the caption changes.
  DecodeLoop(loop, data.get());
  ExpectSame(loop, expected);
}

TEST(JsonItemCodecTest, FrameAnswersDecodeOverTheirDefaults) {
  // Gives the frame values that differ from the expected defaults, including fields the JSON form
  // does not carry, such as the thumbnail width and path.
  auto fill = [](CFrameItem& f) {
    f.LOCAL_ID = 1;
    f.FRAME_ID = 2;
    f.LOOP_ID = 3;
    f.CAPTION = "c";
    f.ORDER_NUM = 4;
    f.ROTATION = 90;
    f.URL = "u";
    f.CREATION_DATE = 5;
    f.EXPIRATION_DATE = 6;
    f.SAVEABLE = false;
    f.MY_FRAME = true;
    f.AUTHOR_NAME = "a";
    f.THUMB_IMAGE_URL = "t";
    f.ZOOM_IMAGE_URL = "i";
    f.ZOOM_AD_URL = "z";
    f.THUMB_IMAGE_WIDTH = 7;
    f.ThumbImagePath = "p";
  };
  // Covers just the seven fields that ParseFrame resets. The save flag, expiration date, author
  // and image addresses are left out on purpose of the expectation: they keep their filled values.
  auto defaults = [](CFrameItem& f) {
    f.FRAME_ID = f.ORDER_NUM = 0;
    f.CAPTION = f.URL = "";
    f.CREATION_DATE = 0;
    f.MY_FRAME = false;
    f.ROTATION = 0;
  };
  struct Row {
    const char* name;
    const char* text;
    std::function<void(CFrameItem&)> expect;
  } const rows[] = {
      {"empty object", "{}", defaults},
      {"rotation as a string keeps the default", R"({"rotation":"90"})", defaults},
      {"every member",
       R"({"id":4294967295,"order":9,"caption":"C","click":"http://x","saveflag":true,)"
       R"("expiration":99,"posteddate":98,"myframe":true,"author":"Ann","rotation":4294967206,)"
       R"("thumb":"T","image":"I","zoomadimage":"Z"})",
       [](CFrameItem& f) {
         f.FRAME_ID = 4294967295u;
         f.ORDER_NUM = 9;
         f.CAPTION = "C";
         f.URL = "http://x";
         f.SAVEABLE = true;
         f.EXPIRATION_DATE = 99;
         f.CREATION_DATE = 98;
         f.MY_FRAME = true;
         f.AUTHOR_NAME = "Ann";
         // 4294967206 is FFFFFFA6 in hexadecimal; its low 16 bits, FFA6, are -90 as a signed
         // 16-bit number.
         f.ROTATION = -90;
         f.THUMB_IMAGE_URL = "T";
         f.ZOOM_IMAGE_URL = "I";
         f.ZOOM_AD_URL = "Z";
       }},
      {"negative rotation", R"({"rotation":-270})",
       [&](CFrameItem& f) {
         // Starts from the default expectation, because a row with only a rotation resets the
         // other fields too. The lambda holds `defaults` by reference, which outlives the table.
         defaults(f);
         // A plain negative number must give the same kind of result as the unsigned form in the
         // row above.
         f.ROTATION = -270;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFrameItem frame, expected;
    fill(frame);
    fill(expected);
    row.expect(expected);
    ParseFrame(row.text, frame);
    ExpectSame(frame, expected);
  }
}

TEST(JsonItemCodecTest, RotationSurvivesTheRoundTrip) {
  // Includes both ends of the 16-bit range. -32768 goes out as 4294934528, whose low 16 bits are
  // 8000 in hexadecimal, which is -32768 again.
  for (SHORT rotation : {-90, -270, 0, 90, 180, 270, -32768, 32767}) {
    SCOPED_TRACE(rotation);
    CFrameItem frame, decoded;
    frame.ROTATION = rotation;
    // Feeding encoder output to the parser also requires the parser to accept the comma before the
    // closing brace.
    ParseFrame(EncodeFrame(frame), decoded);
    EXPECT_EQ(decoded.ROTATION, rotation);
  }
}

TEST(JsonItemCodecTest, CommentsTakeFixedDefaultsAndKeepTheirLocalIds) {
  CCommentItem comment;
  comment.LOCAL_ID = 1;
  comment.COMMENT_ID = 5;
  comment.LOOP_ID = 2;
  comment.FRAME_ID = 3;
  comment.AUTHOR_NAME = "a";
  comment.COMMENT_TEXT = "t";
  comment.CREATION_DATE = 4;
  // With only a text in the answer, the old comment id 5, frame id 3, author and date must all go
  // back to zero or empty instead of staying.
  ParseComment(R"({"text":"hi"})", comment);
  CCommentItem expected;
  // The two ids with no JSON member are the only old values expected to remain.
  expected.LOCAL_ID = 1;
  expected.LOOP_ID = 2;
  expected.COMMENT_TEXT = "hi";
  ExpectSame(comment, expected);

  // Decodes into the same comment again, so the local id and the loop id must last through a
  // second reset as well.
  ParseComment(R"({"id":6,"frame":7,"text":"x","author":"Bob","date":8})", comment);
  expected.COMMENT_ID = 6;
  expected.FRAME_ID = 7;
  expected.COMMENT_TEXT = "x";
  expected.AUTHOR_NAME = "Bob";
  expected.CREATION_DATE = 8;
  ExpectSame(comment, expected);
}

TEST(JsonItemCodecTest, MembersKeepOnlyTheirThreeFields) {
  CSubscriber member;
  member.LOCAL_ID = 1;
  member.SUBSCRIBER_ID = 2;
  member.LOOP_ID = 3;
  member.SUBSCRIBER_NAME = "old";
  member.JOINING_DATE = 4;
  member.BaseValue = 9;
  JsonValuePtr data;
  ASSERT_TRUE(JsonParse(R"({"name":"new"})", &data));
  DecodeSubscriber(member, data.get());
  // Left at a new subscriber's values except for three fields, so the old local id 1 and loop id 3
  // must be gone.
  CSubscriber expected;
  expected.SUBSCRIBER_ID = 2;
  expected.SUBSCRIBER_NAME = "new";
  // The answer has no date, so the old one stays; the same holds for the id 2.
  expected.JOINING_DATE = 4;
  ExpectSame(member, expected);
  // The opposite of the loop test, where the base value stays: a subscriber is rebuilt from a new
  // item, so 9 must not come through.
  EXPECT_EQ(member.BaseValue, 0);
}

TEST(JsonItemCodecTest, ListsDecodeEachElementOverANewItem) {
  CFrameArray frames;
  // An item from before the call, which the decoded list must replace: the count below is 2, not
  // 3.
  frames.Add(new CFrameItem());
  ParseFrameArray(R"([{"id":1,"caption":"a"},{"id":2,"saveflag":false}])", frames);
  ASSERT_EQ(frames.GetCount(), 2);
  EXPECT_EQ(frames.GetAt(0)->FRAME_ID, 1u);
  EXPECT_EQ(frames.GetAt(0)->CAPTION, "a");
  // The first element has no save flag, so this is a new frame's own value; the false of the
  // second element must not affect it.
  EXPECT_TRUE(frames.GetAt(0)->SAVEABLE);
  EXPECT_EQ(frames.GetAt(1)->FRAME_ID, 2u);
  EXPECT_FALSE(frames.GetAt(1)->SAVEABLE);

  CCommentItemArray comments;
  ParseCommentArray(R"([{"id":3,"text":"t"}])", comments);
  ASSERT_EQ(comments.GetCount(), 1);
  EXPECT_EQ(comments.GetAt(0)->COMMENT_ID, 3u);

  CSubscriberArray members;
  ParseSubscriberArray(R"([{"id":4,"name":"n"},{"id":5}])", members);
  ASSERT_EQ(members.GetCount(), 2);
  EXPECT_EQ(members.GetAt(1)->SUBSCRIBER_ID, 5u);

  // An empty array is a valid answer, not an error, and it removes the two earlier members.
  ParseSubscriberArray("[]", members);
  EXPECT_EQ(members.GetCount(), 0);
  // A list that fails part-way leaves the array as it was.
  EXPECT_EQ(ProtocolErrorOf([&] { ParseFrameArray(R"([{"id":7},3])", frames); }),
            "A frame was received without an object type.");
  // The element with id 7 decoded before the number 3 failed, yet it must not appear in the array.
  EXPECT_EQ(frames.GetCount(), 2);
}

TEST(JsonItemCodecTest, AnswersThatDoNotDecodeFailWithTheirMessages) {
  // The rows capture these items by reference and run one after another, so the items must outlive
  // the table and may carry changes from one row to the next.
  CLoopItem loop;
  CFrameItem frame;
  CCommentItem comment;
  CSubscriber member;
  CFrameArray frames;
  CCommentItemArray comments;
  CSubscriberArray members;
  struct Row {
    // Stored and not run while the table is built, so the exception is thrown inside
    // ProtocolErrorOf, where it can be caught.
    std::function<void()> call;
    const char* message;
  } const rows[] = {
      {[&] { ParseLoop("{", loop); }, "A loop was received with an incorrect parse structure."},
      {[&] { ParseLoop("[]", loop); }, "A loop was received without an object type."},
      {[&] { ParseLoop("null", loop); }, "A loop was received without an object type."},
      {[&] { ParseFrame("", frame); }, "A frame was received with an incorrect parse structure."},
      {[&] { ParseFrame("7", frame); }, "A frame was received without an object type."},
      {[&] { ParseComment("x", comment); }, "A comment was received with an incorrect parse structure."},
      {[&] { ParseComment("\"s\"", comment); }, "A comment was received without an object type."},
      {[&] { DecodeSubscriber(member, nullptr); }, "A subscriber notification was received without an object type."},
      {[&] { ParseFrameArray("[", frames); }, "A set of frames were received with an incorrect parse structure."},
      {[&] { ParseFrameArray("{}", frames); }, "A set of frames were received without an array type."},
      {[&] { ParseCommentArray("]", comments); }, "A set of comments were received with an incorrect parse structure."},
      {[&] { ParseCommentArray("null", comments); }, "A set of comments were received without an array type."},
      {[&] { ParseCommentArray("[null]", comments); }, "A comment was received without an object type."},
      {[&] { ParseSubscriberArray("{", members); },
       "A set of subscribers were received with an incorrect parse structure."},
      {[&] { ParseSubscriberArray("1", members); }, "A set of subscribers were received without an array type."},
      {[&] { ParseSubscriberArray("[[]]", members); },
       "A subscriber notification was received without an object type."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(ProtocolErrorOf(row.call), row.message);
  }
  // A loop answer that is JSON but no object leaves the loop with the defaults.
  loop.MAX_FRAMES = 5;
  // The message is ignored because a row above already checks it; the call only keeps the
  // exception from ending the test.
  ProtocolErrorOf([&] { ParseLoop("[]", loop); });
  EXPECT_EQ(loop.MAX_FRAMES, 200);
}

TEST(JsonItemCodecTest, EncodersWriteTheExactWireTexts) {
  // Its id, description, tags and owner stay unset and so must be missing from the text. The frame
  // limit of 200 in the expected text is the loop's own initial value.
  CLoopItem newLoop;
  newLoop.CAPTION = "Trip";
  newLoop.COLLABORATIVE = newLoop.SHAREABLE = newLoop.COMMENTABLE = true;
  CLoopItem fullLoop;
  fullLoop.LOOP_ID = 4294967295u;
  fullLoop.CAPTION = "a\"b";
  fullLoop.DESCRIPTION = "d\\";
  fullLoop.KEYWORDS = "k";
  fullLoop.PUBLIC = true;
  // The one value that leaves maxframes out of the text.
  fullLoop.MAX_FRAMES = -1;
  fullLoop.OWNER_NAME = "o";
  fullLoop.TYPE = "never sent";
  CCommentItem emptyComment, comment;
  comment.COMMENT_ID = 1;
  comment.FRAME_ID = 2;
  // The line break must appear raw inside the quoted text, because the quoting escapes just the
  // backslash and the quote.
  comment.COMMENT_TEXT = "line\nbreak";
  comment.AUTHOR_NAME = "Ann";
  comment.CREATION_DATE = 3;
  // The gender of `profile` is left alone to show that the member is then absent, not empty.
  CUserProfile profile, female;
  profile.FirstName = "F";
  profile.LastName = "L";
  profile.Email = "e@x";
  profile.Country = "C";
  profile.ZipCode = "Z";
  profile.Age = "30";
  profile.Income = "I";
  profile.ExtraText = "never sent";
  female.Gender = 2;
  CUserProfile male;
  male.Gender = 1;
  CFrameItem frame;
  frame.FRAME_ID = 5;
  frame.ORDER_NUM = 6;
  frame.CAPTION = "c";
  // Together with the expected 4294967206 this pins the sign extension; widening the 16 bits
  // without the sign would give 65446.
  frame.ROTATION = -90;
  frame.ZOOM_IMAGE_URL = "never sent";
  CAbuseReport offensive, none, all;
  // The second flag is the offensive one, as the expected text shows; the other three must leave
  // no trace in the report.
  offensive.SetFlags(false, true, false, false);
  offensive.SetMessage("Bad");
  none.SetFlags(false, false, false, false);
  all.SetFlags(true, true, true, true);
  CInvitation invitation, nobody;
  // The third argument is what goes out as "from".
  invitation.SetSender("A", "B", "C");
  invitation.SetMessage("D");
  invitation.AddRecipient("x");
  invitation.AddRecipient("y");

  struct Row {
    const char* name;
    // Encoded while the table is built, so the items above must have their final values by then.
    std::string text;
    const char* expected;
  } const rows[] = {
      {"new loop", EncodeLoop(newLoop),
       R"({"name":"Trip","public":false,"collaborative":true,"shareable":true,)"
       R"("commentable":true,"maxframes":200,})"},
      {"full loop", EncodeLoop(fullLoop),
       R"({"id":4294967295,"name":"a\"b","description":"d\\","tags":"k","public":true,)"
       R"("collaborative":false,"shareable":false,"commentable":false,"owner":"o",})"},
      {"ticket", EncodeTicket("T"), R"({"ticket":"T",})"},
      {"empty comment", EncodeComment(emptyComment), "{}"},
      {"comment", EncodeComment(comment),
       "{\"id\":1,\"frame\":2,\"text\":\"line\nbreak\",\"author\":\"Ann\",\"date\":3,}"},
      {"profile without gender", EncodeUserProfile(profile),
       R"({"first":"F","last":"L","country":"C","postal":"Z","age":"30","income":"I",)"
       R"("mail":"e@x",})"},
      {"female profile", EncodeUserProfile(female),
       R"({"first":"","last":"","country":"","postal":"","gender":"female","age":"",)"
       R"("income":"","mail":"",})"},
      {"male profile", EncodeUserProfile(male),
       R"({"first":"","last":"","country":"","postal":"","gender":"male","age":"",)"
       R"("income":"","mail":"",})"},
      {"frame", EncodeFrame(frame),
       R"({"id":5,"order":6,"caption":"c","click":"","author":"","rotation":4294967206,})"},
      {"offensive report", EncodeAbuseReport(offensive), R"({"offensive":true,"message":"Bad",})"},
      {"empty report", EncodeAbuseReport(none), "{}"},
      {"every reason", EncodeAbuseReport(all), R"({"adult":true,"offensive":true,"copyright":true,"other":true,})"},
      {"invitation", EncodeInvitation(invitation),
       R"({"firstname":"A","lastname":"B","from":"C","message":"D","to":["x","y",],})"},
      {"invitation to nobody", EncodeInvitation(nobody),
       R"({"firstname":"","lastname":"","from":"","message":"","to":[],})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Compares whole strings, so moving a member in an encoder fails here even though the JSON
    // would mean the same.
    EXPECT_EQ(row.text, row.expected);
  }
}

}  // namespace
