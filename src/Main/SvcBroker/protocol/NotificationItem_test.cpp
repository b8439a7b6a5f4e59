/*
 * Checks notification reading in three layers: a path and update type turned into a kind with ids,
 * an answer text turned into a list of items, and an item's data decoded into loop, frame, comment
 * and subscriber objects. Most tests walk a table of rows and trace the current row, so a failure
 * names its input. List and decoding tests go through ParseNotifications with literal JSON, so
 * path parsing, id reading and storage as text run together there. Expected errors are compared by
 * message text, so rewording a protocol error breaks these tests.
 */
#include "protocol/NotificationItem.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/LogCapture_test.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/Subscriber.h"
#include "protocol/SessionException.h"

namespace {

// Empty segments vanish, so "//clients//7/" reads like "/clients/7". Segments after a complete
// path are ignored: "messages/extra" is still messages, and the 12 in "subscriptions/12" is not
// returned as an id. The last row uses 4294967295, the largest id ReadId accepts, in all three
// positions.
TEST(NotificationPathTest, PathsGiveTheirKindsAndIds) {
  struct Row {
    EUpdateType type;
    const char* path;
    ENotificationKind kind;
    ULONG client, loop, frame;
  } const rows[] = {
      {UpdateAdd, "/clients/7", NotificationClient, 7, 0, 0},
      {UpdateDelete, "//clients//7/", NotificationClient, 7, 0, 0},
      {UpdateAdd, "clients/7/messages/extra", NotificationMessages, 7, 0, 0},
      {UpdateUpdate, "/clients/7/settings", NotificationSettings, 7, 0, 0},
      {UpdateAdd, "/clients/7/subscriptions/12", NotificationSubscriptionAdd, 7, 0, 0},
      {UpdateUpdate, "/clients/7/subscriptions", NotificationSubscriptionRemove, 7, 0, 0},
      {UpdateDelete, "/clients/7/subscriptions", NotificationSubscriptionRemove, 7, 0, 0},
      {UpdateDelete, "/clients/7/ownerships", NotificationOwnership, 7, 0, 0},
      {UpdateUpdate, "/clients/7/loops/9/info/x", NotificationLoopInfo, 7, 9, 0},
      {UpdateAdd, "/clients/7/loops/9/comments", NotificationCommentAdd, 7, 9, 0},
      {UpdateDelete, "/clients/7/loops/9/comments", NotificationCommentRemove, 7, 9, 0},
      {UpdateAdd, "/clients/7/loops/9/subscribers", NotificationSubscriberAdd, 7, 9, 0},
      {UpdateUpdate, "/clients/7/loops/9/subscribers", NotificationSubscriberRemove, 7, 9, 0},
      {UpdateAdd, "/clients/7/loops/9/frames", NotificationFrameAdd, 7, 9, 0},
      {UpdateUpdate, "/clients/7/loops/9/frames", NotificationFrameUpdate, 7, 9, 0},
      {UpdateDelete, "/clients/7/loops/9/frames/", NotificationFrameRemove, 7, 9, 0},
      {UpdateAdd, "/clients/7/loops/9/frames/3/image", NotificationFrameImage, 7, 9, 3},
      {UpdateAdd, "/clients/7/loops/9/frames/3/thumb", NotificationFrameThumb, 7, 9, 3},
      {UpdateAdd, "/clients/4294967295/loops/4294967295/frames/4294967295/thumb/more", NotificationFrameThumb,
       4294967295u, 4294967295u, 4294967295u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Starting from 99 shows that ids the path does not name are set to 0 and not left as the
    // caller had them.
    ULONG client = 99, loop = 99, frame = 99;
    EXPECT_EQ(ParseNotificationPath(row.type, row.path, client, loop, frame), row.kind);
    EXPECT_EQ(client, row.client);
    EXPECT_EQ(loop, row.loop);
    EXPECT_EQ(frame, row.frame);
  }
}

// The message tells at which segment reading stopped. Names match by exact case, so "/Clients/42"
// fails at the prefix, and "/clients//" fails like "/clients" because the empty segment is
// dropped. One update type is enough here, since none of these errors depends on it.
TEST(NotificationPathTest, PathsOutsideTheGrammarFailWithTheirMessages) {
  struct Row {
    const char* path;
    const char* message;
  } const rows[] = {
      {"", "A notification was received that is empty."},
      {"///", "A notification was received that is empty."},
      {"/other/42", "A notification was received without a clients prefix."},
      {"/Clients/42", "A notification was received without a clients prefix."},
      {"/clients", "A notification was received without a clients suffix."},
      {"/clients//", "A notification was received without a clients suffix."},
      {"/clients/7/frames", "A notification was received without a client suffix."},
      {"/clients/7/loops", "A notification was received without a loops suffix."},
      {"/clients/7/loops/9", "A notification was received without a loop suffix."},
      {"/clients/7/loops/9/photos", "A notification was received without a valid loop suffix."},
      {"/clients/7/loops/9/frames/3", "A notification was received without a frame suffix."},
      {"/clients/7/loops/9/frames/3/big", "A notification was received without a valid frame suffix."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // No starting values are needed: ParseNotificationPath zeroes the three ids before it reads
    // the first segment, so they are set even when it throws.
    ULONG client, loop, frame;
    try {
      ParseNotificationPath(UpdateAdd, row.path, client, loop, frame);
      // Without this line a path that is wrongly accepted would pass the test unnoticed, as the
      // checks sit in the catch block.
      ADD_FAILURE() << "no error";
    } catch (const CSessionException& e) {
      EXPECT_EQ(e.GetCode(), 666);
      EXPECT_EQ(e.GetMessage(), row.message);
    }
  }
}

// ReadId takes digits alone, so a sign, a blank or a trailing letter fails; "9a" fails at the
// letter after 9 has been read. 4294967296 is one above the limit and fails on its last digit,
// when 429496729 * 10 + 6 passes 0xFFFFFFFF.
TEST(NotificationPathTest, IdsThatAreNotNumbersFailToConvert) {
  for (const char* path : {"/clients/x", "/clients/-1", "/clients/+1", "/clients/7/loops/9a/info",
                           "/clients/7/loops/9/frames/ 3/image", "/clients/4294967296"}) {
    SCOPED_TRACE(path);
    ULONG client, loop, frame;
    EXPECT_THROW(ParseNotificationPath(UpdateAdd, path, client, loop, frame), std::invalid_argument);
  }
}

// What one item must report through its getters; a table row holds one of these per item, in
// answer order.
struct Expected {
  ENotificationKind kind;
  ULONG loop;
  ULONG item;
  bool visible;
  const char* data;  // the data as json-c writes it; nullptr for none
};

void ExpectItems(const NotificationList& items, const std::vector<Expected>& expected) {
  // The size check must be fatal: it leaves this helper before the loop can move the iterator past
  // the end of a shorter list. The calling test still goes on to its next row.
  ASSERT_EQ(items.size(), expected.size());
  auto it = items.begin();
  for (const Expected& e : expected) {
    const CNotificationItem& item = **it++;
    EXPECT_EQ(item.GetKind(), e.kind);
    EXPECT_EQ(item.GetLoopId(), e.loop);
    EXPECT_EQ(item.GetItemId(), e.item);
    EXPECT_EQ(item.IsVisible(), e.visible);
    EXPECT_EQ(item.HasData(), e.data != nullptr);
    // A mismatch in HasData is already reported above, so the text is compared only when both
    // sides have one.
    if (e.data && item.HasData()) {
      // The returned text belongs to the JSON value, so the value is held in a local while it is
      // compared. This writing escapes slashes, unlike the text the item stores, so expected data
      // with a slash would need "\/".
      const JsonValuePtr data = item.GetData();
      EXPECT_STREQ(json_object_to_json_string_ext(data.get(), JSON_C_TO_STRING_PLAIN), e.data);
    }
  }
}

// A list kind gives one item per data element, so an empty array gives none, while absent or null
// data gives one item without data. An element's id falls back to 0 when it is a string ("4") or
// the element is no object (3). A "visible" that is not a boolean counts as true. A thumb is no
// list kind: its [1] stays whole and its id 3 comes from the path.
TEST(NotificationListTest, ListsBecomeOneItemPerChange) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<Expected> items;
  } const rows[] = {
      {"empty list", "[]", {}},
      {"comments",
       R"([{"type":"add","path":"/clients/7/loops/9/comments","data":[{"id":4},{"id":5}]}])",
       {{NotificationCommentAdd, 9, 4, true, R"({"id":4})"}, {NotificationCommentAdd, 9, 5, true, R"({"id":5})"}}},
      {"list elements without ids",
       R"([{"type":"delete","path":"/clients/7/subscriptions","visible":false,)"
       R"("data":[{"id":"4"},3,{"id":4294967295}]}])",
       {{NotificationSubscriptionRemove, 0, 0, false, R"({"id":"4"})"},
        {NotificationSubscriptionRemove, 0, 0, false, "3"},
        {NotificationSubscriptionRemove, 0, 4294967295u, false, R"({"id":4294967295})"}}},
      {"empty data array adds nothing",
       R"([{"type":"add","path":"/clients/7/loops/9/frames","data":[]},)"
       R"({"type":"update","path":"/clients/7/loops/9/info","visible":"no"}])",
       {{NotificationLoopInfo, 9, 0, true, nullptr}}},
      {"object data of a single kind",
       R"([{"type":"update","path":"/clients/7/loops/9/info","data":{"name":"Trip"}}])",
       {{NotificationLoopInfo, 9, 0, true, R"({"name":"Trip"})"}}},
      {"frame id from the path",
       R"([{"type":"update","path":"/clients/7/loops/9/frames/3/thumb","data":[1]}])",
       {{NotificationFrameThumb, 9, 3, true, "[1]"}}},
      {"list kind without data",
       R"([{"type":"add","path":"/clients/7/loops/9/frames"},)"
       R"({"type":"add","path":"/clients/7/loops/9/comments","data":null}])",
       {{NotificationFrameAdd, 9, 0, true, nullptr}, {NotificationCommentAdd, 9, 0, true, nullptr}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NotificationList items;
    ParseNotifications(row.text, items);
    ExpectItems(items, row.items);
  }
}

// "[" opens an array and fails at its first element. The other texts do not start with a bracket,
// so the whole text is parsed once more to choose the message: "" is not JSON, while "{}" and
// "null" are JSON but no array.
TEST(NotificationListTest, AnAnswerThatIsNoListFailsWhole) {
  struct Row {
    const char* text;
    const char* message;
  } const rows[] = {
      {"[", "A set of notifications were received with an incorrect parse structure."},
      {"", "A set of notifications were received with an incorrect parse structure."},
      {"{}", "A set of notifications were received without an array type."},
      {"null", "A set of notifications were received without an array type."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    NotificationList items;
    // An item already in the list shows that a failed call neither adds to the caller's list nor
    // clears it.
    items.push_back(std::make_shared<CNotificationItem>(NotificationClient, 1, 2, true, nullptr));
    try {
      ParseNotifications(row.text, items);
      ADD_FAILURE() << "no error";
    } catch (const CSessionException& e) {
      EXPECT_EQ(e.GetCode(), 666);
      EXPECT_EQ(e.GetMessage(), row.message);
    }
    EXPECT_EQ(items.size(), 1u);
  }
}

// One element this client cannot read (as a newer service may send) must not
// cost the others: each is left out with one warning naming it, and the
// elements around it are kept in order.
TEST(NotificationListTest, UnreadableElementsAreSkippedWithOneWarningEach) {
  // Placed on both sides of the bad element, which therefore has index 1, the number expected in
  // the warning.
  const std::string good = R"({"type":"add","path":"/clients/7/loops/9/frames","data":[{"id":3}]})";
  struct Row {
    // A type or path that is absent or no string reads as "invalid". The type is checked first, so
    // its error wins; with a good type, the path "invalid" fails as a wrong prefix, not as an
    // empty path.
    const char* element;
    const char* reason;
  } const rows[] = {
      {R"({"type":"change","path":"/clients/7"})", "A notification was received without a valid update type."},
      {R"({"path":"/clients/7"})", "A notification was received without a valid update type."},
      {R"({"type":7,"path":"/clients/7"})", "A notification was received without a valid update type."},
      {R"("text")", "A notification was received without a valid update type."},
      {R"({"type":"add"})", "A notification was received without a clients prefix."},
      {R"({"type":"add","path":"/clients/7/albums"})", "A notification was received without a client suffix."},
      {R"({"type":"add","path":"/clients/7/loops/9/comments","data":{}})",
       "A notification was received without an array type."},
      {R"({"type":"add","path":"/clients/x"})", "not an unsigned decimal id: x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.element);
    // The capture has to exist before the parse that logs, and each row gets its own.
    zbtest::CLogCapture log;
    NotificationList items;
    ParseNotifications("[" + good + "," + row.element + "," + good + "]", items);
    ExpectItems(items,
                {{NotificationFrameAdd, 9, 3, true, R"({"id":3})"}, {NotificationFrameAdd, 9, 3, true, R"({"id":3})"}});
    // The whole log is compared, so a second line or another level fails as well as a wrong
    // reason.
    const std::vector<zbtest::CLogCapture::Line> expected = {
        {ILogger::LevelWarning, std::string("Skipping notification 1: ") + row.reason}};
    EXPECT_EQ(log.Lines(), expected);
  }
}

TEST(NotificationListTest, ItemsKeepTheirDataAfterTheAnswerIsGone) {
  NotificationList items;
  {
    // The answer text ends with this block, so the data read below can come only from the item's
    // own copy.
    const std::string text = R"([{"type":"add","path":"/clients/7/loops/9/comments","data":[{"id":4,"text":"hi"}]}])";
    ParseNotifications(text, items);
  }
  ASSERT_EQ(items.size(), 1u);
  const JsonValuePtr data = items.front()->GetData();
  // Borrowed from data, which must stay alive while this pointer is used.
  json_object* text = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(data.get(), "text", &text));
  EXPECT_STREQ(json_object_get_string(text), "hi");
}

// The one item of a notification list text holding one notification.
std::shared_ptr<CNotificationItem> OnlyItem(const std::string& text) {
  NotificationList items;
  ParseNotifications(text, items);
  // A fatal assertion cannot be used in a function that returns a value, so an empty list is
  // reported here and gives null. Callers dereference the result directly, so they pass texts that
  // yield an item.
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? nullptr : items.front();
}

// Returns an empty string when decoding succeeds, which then differs from the message the caller
// expects.
std::string LoopErrorOf(const std::string& text) {
  CLoopItem loop;
  try {
    OnlyItem(text)->GetLoopItem(loop);
  } catch (const CSessionException& e) {
    return e.GetMessage();
  }
  return "";
}

// Loop info is not a list kind, so an array is stored whole and GetLoopItem picks element 0. "[]"
// has no such element, "[7]" gives a number and "null" leaves the item without data; all three
// reach DecodeLoop as something other than an object and give the same error.
TEST(NotificationItemTest, LoopDataMayBeAnObjectOrAList) {
  struct Row {
    const char* data;
    const char* caption;  // nullptr: decoding fails
  } const rows[] = {
      {R"({"name":"Obj"})", "Obj"},
      {R"([{"name":"First"},{"name":"Second"}])", "First"},
      {"[]", nullptr},
      {"[7]", nullptr},
      {"null", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    const std::string text =
        std::string(R"([{"type":"update","path":"/clients/7/loops/9/info",)") + R"("data":)" + row.data + "}]";
    if (!row.caption) {
      EXPECT_EQ(LoopErrorOf(text), "A loop was received without an object type.");
      continue;
    }
    CLoopItem loop;
    loop.LOOP_ID = 9;
    loop.MAX_FRAMES = 12;
    OnlyItem(text)->GetLoopItem(loop);
    EXPECT_EQ(loop.CAPTION, row.caption);
    // Defaults are the loop's own values, not a new loop's.
    EXPECT_EQ(loop.LOOP_ID, 9u);
    EXPECT_EQ(loop.MAX_FRAMES, 12);
  }
}

TEST(NotificationItemTest, FrameUpdatesKeepTheFramesValuesOtherKindsStartNew) {
  // The shared end of each row's text: it closes the data list, the notification and the answer.
  // LOCAL_ID, URL and SAVEABLE are not in it, so their final values show which defaults were used.
  const char* data = R"("data":[{"id":3,"caption":"new"}]}])";
  struct Row {
    const char* type;
    bool keeps;
  } const rows[] = {{"update", true}, {"add", false}, {"delete", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    CFrameItem frame;
    // These three values differ from a new frame's, so keeping and resetting can be told apart.
    frame.LOCAL_ID = 8;
    frame.URL = "u";
    frame.SAVEABLE = false;
    OnlyItem(std::string(R"([{"type":")") + row.type + R"(","path":"/clients/7/loops/9/frames",)" + data)
        ->GetFrameItem(frame);
    EXPECT_EQ(frame.FRAME_ID, 3u);
    EXPECT_EQ(frame.CAPTION, "new");
    EXPECT_EQ(frame.LOCAL_ID, row.keeps ? 8u : 0u);
    EXPECT_EQ(frame.URL, row.keeps ? "u" : "");
    // A new frame is saveable and the caller's was set to false, so the expected value is the
    // reverse of keeps.
    EXPECT_EQ(frame.SAVEABLE, !row.keeps);
  }
}

TEST(NotificationItemTest, CommentAndMemberDataDecodeIntoTheirItems) {
  CCommentItem comment;
  comment.COMMENT_ID = 5;
  comment.LOOP_ID = 2;
  OnlyItem(R"([{"type":"add","path":"/clients/7/loops/9/comments",)"
           R"("data":[{"frame":4,"text":"hi"}]}])")
      ->GetCommentItem(comment);
  EXPECT_EQ(comment.COMMENT_ID, 0u);  // fixed default, not the item's 5
  // The path names loop 9, but the decoder is given only the data, so the caller's 2 stays.
  EXPECT_EQ(comment.LOOP_ID, 2u);
  EXPECT_EQ(comment.FRAME_ID, 4u);
  EXPECT_EQ(comment.COMMENT_TEXT, "hi");

  CSubscriber member;
  // The list inside OnlyItem is gone by now; the shared pointer keeps the item alive for both
  // reads. The largest id is checked twice because the list reader and the subscriber decoder each
  // read it from the data.
  auto item = OnlyItem(R"([{"type":"add","path":"/clients/7/loops/9/subscribers",)"
                       R"("data":[{"id":4294967295,"name":"M","date":6}]}])");
  EXPECT_EQ(item->GetItemId(), 4294967295u);
  item->GetSubscriber(member);
  EXPECT_EQ(member.SUBSCRIBER_ID, 4294967295u);
  EXPECT_EQ(member.SUBSCRIBER_NAME, "M");
  EXPECT_EQ(member.JOINING_DATE, 6);

  // A list kind without data still gives one item; its null data makes the decoder throw.
  auto bare = OnlyItem(R"([{"type":"delete","path":"/clients/7/loops/9/comments"}])");
  try {
    bare->GetCommentItem(comment);
    ADD_FAILURE() << "no error";
  } catch (const CSessionException& e) {
    EXPECT_EQ(e.GetMessage(), "A comment was received without an object type.");
  }
}

}  // namespace
