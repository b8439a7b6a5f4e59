/*
 * Converts the service's data items between their JSON text and the model classes. A Parse
 * function turns text into a JSON tree, sets defaults where the item needs them and hands the tree
 * to the matching Decode function, which reads the members into a second item before it touches
 * the target. List answers go through one template that decodes each element into a new item and
 * fills the array last. Encoders build their text member by member, and differ in whether an empty
 * or zero field is left out or sent.
 */
#include "protocol/JsonItemCodec.h"

#include <memory>
#include <vector>

#include "model/AbuseReport.h"
#include "model/CommentItemArray.h"
#include "model/FrameArray.h"
#include "model/Invitation.h"
#include "model/LoopItem.h"
#include "model/SubscriberArray.h"
#include "model/UserProfile.h"
#include "protocol/JsonCodec.h"

namespace {

// json-c represents JSON null as a null pointer and reports it as the null type, so this is false
// for null and the decoders need no separate pointer check.
bool IsObject(json_object* value) { return json_object_is_type(value, json_type_object); }

// Fails only on text that does not parse. The text "null" comes back as an empty pointer without
// an error, so callers still have to check the type of the result.
JsonValuePtr ParseOrFail(const std::string& text, const char* message) {
  JsonValuePtr value;
  if (!JsonParse(text, &value)) ThrowProtocolError(message);
  return value;
}

// Ids are unsigned but the reader works in LONG, so both the default and the result are cast. The
// bits survive both ways: 4294967295 is read as -1 and becomes 4294967295 again.
ULONG GetId(const char* key, json_object* value, ULONG def) {
  return static_cast<ULONG>(JsonGetInt(key, value, static_cast<LONG>(def)));
}

// Decodes an array answer into new items of `array`'s item class and, when
// every element decoded, makes them the array's items.
template <typename Item, typename Array>
void ParseArray(const std::string& text, Array& array, void (*decode)(Item&, json_object*), const char* parseMessage,
                const char* arrayMessage) {
  JsonValuePtr value = ParseOrFail(text, parseMessage);
  if (!json_object_is_type(value.get(), json_type_array)) ThrowProtocolError(arrayMessage);
  // Owns the new items until the whole list has decoded. When `decode` throws on a later element,
  // the unwinding destroys the ones already built and `array` has not been touched.
  std::vector<std::unique_ptr<Item, PersistentObjectDestroyer>> items;
  const size_t count = json_object_array_length(value.get());
  // With the room reserved, emplace_back does not have to allocate, so a pointer fresh from
  // CreateElement cannot be lost to a failed allocation before it has an owner.
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    items.emplace_back(array.CreateElement());
    // The element is borrowed from the tree that `value` holds, so it must not be released here. A
    // null element arrives as a null pointer and makes `decode` throw its own message, not the
    // array's.
    decode(*items.back(), json_object_array_get_idx(value.get(), i));
  }
  // Nothing before this line changes `array`. Clearing it earlier would lose the old items when an
  // element is bad.
  array.Clear();
  // release() gives up ownership, so from here the array is responsible for the item.
  for (auto& item : items) array.Add(item.release());
}

}  // namespace

// DecodeLoop falls back to the loop's current values, so ParseLoop calls this first; otherwise
// members left out of an answer would keep values from an earlier one.
void SetLoopDefaults(CLoopItem& loop) {
  loop.LOOP_ID = 0;
  loop.CAPTION.clear();
  loop.DESCRIPTION.clear();
  loop.CREATION_DATE = 0;
  loop.KEYWORDS.clear();
  loop.PUBLIC = false;
  loop.COLLABORATIVE = true;
  loop.SHAREABLE = true;
  loop.COMMENTABLE = true;
  loop.MAX_FRAMES = 200;
}

void DecodeLoop(CLoopItem& loop, json_object* value) {
  // Checked before any write, so a value of the wrong type leaves the loop as the caller passed
  // it.
  if (!IsObject(value)) ThrowProtocolError("A loop was received without an object type.");
  // Starts from the whole loop rather than an empty one, because Reset below would otherwise lose
  // the fields that have no JSON member, such as the local id.
  CLoopItem copy(loop);
  copy.LOOP_ID = GetId("id", value, loop.LOOP_ID);
  copy.CAPTION = JsonGetString("name", value, loop.CAPTION);
  copy.TYPE = JsonGetString("type", value, loop.TYPE);
  copy.DESCRIPTION = JsonGetString("description", value, loop.DESCRIPTION);
  copy.CREATION_DATE = JsonGetInt("creationdate", value, loop.CREATION_DATE);
  copy.KEYWORDS = JsonGetString("tags", value, loop.KEYWORDS);
  copy.PUBLIC = JsonGetBool("public", value, loop.PUBLIC);
  copy.COLLABORATIVE = JsonGetBool("collaborative", value, loop.COLLABORATIVE);
  copy.SHAREABLE = JsonGetBool("shareable", value, loop.SHAREABLE);
  copy.COMMENTABLE = JsonGetBool("commentable", value, loop.COMMENTABLE);
  copy.MAX_FRAMES = JsonGetInt("maxframes", value, loop.MAX_FRAMES);
  copy.OWNER_NAME = JsonGetString("owner", value, loop.OWNER_NAME);
  // Reset must come after all the reads above, since each of them takes its default from `loop`.
  loop.Reset();
  loop.Assign(copy);
}

// The order decides what a failure leaves behind. Text that does not parse throws before the
// defaults are set and the loop keeps its values; text that parses to something other than an
// object throws after, so the loop holds the defaults.
void ParseLoop(const std::string& text, CLoopItem& loop) {
  JsonValuePtr value = ParseOrFail(text, "A loop was received with an incorrect parse structure.");
  SetLoopDefaults(loop);
  DecodeLoop(loop, value.get());
}

void DecodeFrame(CFrameItem& frame, json_object* value) {
  if (!IsObject(value)) ThrowProtocolError("A frame was received without an object type.");
  CFrameItem copy(frame);
  copy.FRAME_ID = GetId("id", value, frame.FRAME_ID);
  // Read through GetId because the order number is unsigned too.
  copy.ORDER_NUM = GetId("order", value, frame.ORDER_NUM);
  copy.CAPTION = JsonGetString("caption", value, frame.CAPTION);
  copy.URL = JsonGetString("click", value, frame.URL);
  copy.SAVEABLE = JsonGetBool("saveflag", value, frame.SAVEABLE);
  copy.EXPIRATION_DATE = JsonGetInt("expiration", value, frame.EXPIRATION_DATE);
  copy.CREATION_DATE = JsonGetInt("posteddate", value, frame.CREATION_DATE);
  copy.MY_FRAME = JsonGetBool("myframe", value, frame.MY_FRAME);
  copy.AUTHOR_NAME = JsonGetString("author", value, frame.AUTHOR_NAME);
  // The service sends the rotation as a 32-bit number (-90 as 4294967206);
  // its low 16 bits are the rotation.
  copy.ROTATION = static_cast<SHORT>(JsonGetInt("rotation", value, frame.ROTATION));
  copy.THUMB_IMAGE_URL = JsonGetString("thumb", value, frame.THUMB_IMAGE_URL);
  copy.ZOOM_IMAGE_URL = JsonGetString("image", value, frame.ZOOM_IMAGE_URL);
  copy.ZOOM_AD_URL = JsonGetString("zoomadimage", value, frame.ZOOM_AD_URL);
  frame.Reset();
  frame.Assign(copy);
}

void ParseFrame(const std::string& text, CFrameItem& frame) {
  JsonValuePtr value = ParseOrFail(text, "A frame was received with an incorrect parse structure.");
  // Only these seven fields start afresh. The save flag, expiration date, author and image
  // addresses keep what the frame already held when the answer leaves them out, so a reused frame
  // can carry them over.
  frame.FRAME_ID = 0;
  frame.ORDER_NUM = 0;
  frame.CAPTION.clear();
  frame.URL.clear();
  frame.CREATION_DATE = 0;
  frame.MY_FRAME = false;
  frame.ROTATION = 0;
  DecodeFrame(frame, value.get());
}

void DecodeComment(CCommentItem& comment, json_object* value) {
  if (!IsObject(value)) ThrowProtocolError("A comment was received without an object type.");
  // The copy serves only to carry fields that are not read below; unlike loops and frames, a
  // comment never falls back to its old text, author, date or ids.
  CCommentItem copy(comment);
  copy.COMMENT_ID = GetId("id", value, 0);
  copy.FRAME_ID = GetId("frame", value, 0);
  copy.COMMENT_TEXT = JsonGetString("text", value, std::string());
  copy.AUTHOR_NAME = JsonGetString("author", value, std::string());
  copy.CREATION_DATE = JsonGetInt("date", value, 0);
  comment.Reset();
  comment.Assign(copy);
}

// Needs no step to set defaults, because DecodeComment does not use the comment's old values for
// the members it reads.
void ParseComment(const std::string& text, CCommentItem& comment) {
  JsonValuePtr value = ParseOrFail(text, "A comment was received with an incorrect parse structure.");
  DecodeComment(comment, value.get());
}

void DecodeSubscriber(CSubscriber& member, json_object* value) {
  if (!IsObject(value)) {
    ThrowProtocolError("A subscriber notification was received without an object type.");
  }
  // Starts from a new subscriber, not from `member`, so the local id, the loop id and other unread
  // fields are dropped. Copying `member` here, as the other decoders do, would keep them.
  CSubscriber copy;
  copy.SUBSCRIBER_ID = GetId("id", value, member.SUBSCRIBER_ID);
  copy.JOINING_DATE = JsonGetInt("date", value, member.JOINING_DATE);
  copy.SUBSCRIBER_NAME = JsonGetString("name", value, member.SUBSCRIBER_NAME);
  member.Reset();
  member.Assign(copy);
}

// Leaves out a zero id and empty texts, but writes the four flags even when false: DecodeLoop's
// usual defaults turn three of them on, so a missing flag would not read as false. The type and
// the creation date are not sent.
std::string EncodeLoop(const CLoopItem& loop) {
  std::string text = "{";
  if (loop.LOOP_ID != 0) JsonAppendMember(text, "id", JsonNumber(loop.LOOP_ID));
  if (!loop.CAPTION.empty()) JsonAppendMember(text, "name", JsonQuote(loop.CAPTION));
  if (!loop.DESCRIPTION.empty()) {
    JsonAppendMember(text, "description", JsonQuote(loop.DESCRIPTION));
  }
  if (!loop.KEYWORDS.empty()) JsonAppendMember(text, "tags", JsonQuote(loop.KEYWORDS));
  JsonAppendMember(text, "public", JsonBool(loop.PUBLIC));
  JsonAppendMember(text, "collaborative", JsonBool(loop.COLLABORATIVE));
  JsonAppendMember(text, "shareable", JsonBool(loop.SHAREABLE));
  JsonAppendMember(text, "commentable", JsonBool(loop.COMMENTABLE));
  // -1 stands for no value and is left out. Any other negative number would go out unsigned, -2 as
  // 4294967294.
  if (loop.MAX_FRAMES != -1) {
    JsonAppendMember(text, "maxframes", JsonNumber(static_cast<uint32_t>(loop.MAX_FRAMES)));
  }
  if (!loop.OWNER_NAME.empty()) JsonAppendMember(text, "owner", JsonQuote(loop.OWNER_NAME));
  text += '}';
  return text;
}

// Every member is optional here, so a new comment encodes as {} without a comma.
std::string EncodeComment(const CCommentItem& comment) {
  std::string text = "{";
  if (comment.COMMENT_ID != 0) JsonAppendMember(text, "id", JsonNumber(comment.COMMENT_ID));
  if (comment.FRAME_ID != 0) JsonAppendMember(text, "frame", JsonNumber(comment.FRAME_ID));
  if (!comment.COMMENT_TEXT.empty()) {
    JsonAppendMember(text, "text", JsonQuote(comment.COMMENT_TEXT));
  }
  if (!comment.AUTHOR_NAME.empty()) {
    JsonAppendMember(text, "author", JsonQuote(comment.AUTHOR_NAME));
  }
  if (comment.CREATION_DATE != 0) {
    JsonAppendMember(text, "date", JsonNumber(static_cast<uint32_t>(comment.CREATION_DATE)));
  }
  text += '}';
  return text;
}

// Empty texts are sent as "" rather than left out, unlike in EncodeLoop.
std::string EncodeUserProfile(const CUserProfile& profile) {
  std::string text = "{";
  JsonAppendMember(text, "first", JsonQuote(profile.FirstName));
  JsonAppendMember(text, "last", JsonQuote(profile.LastName));
  JsonAppendMember(text, "country", JsonQuote(profile.Country));
  JsonAppendMember(text, "postal", JsonQuote(profile.ZipCode));
  // Only 1 and 2 have a wire text; with any other value the gender member is absent.
  if (profile.Gender == 1) JsonAppendMember(text, "gender", JsonQuote("male"));
  if (profile.Gender == 2) JsonAppendMember(text, "gender", JsonQuote("female"));
  JsonAppendMember(text, "age", JsonQuote(profile.Age));
  JsonAppendMember(text, "income", JsonQuote(profile.Income));
  JsonAppendMember(text, "mail", JsonQuote(profile.Email));
  text += '}';
  return text;
}

// Writes its six members whatever their values, zero and empty included. Dates, flags and image
// addresses are not sent, so decoding this text does not restore a whole frame.
std::string EncodeFrame(const CFrameItem& frame) {
  std::string text = "{";
  JsonAppendMember(text, "id", JsonNumber(frame.FRAME_ID));
  JsonAppendMember(text, "order", JsonNumber(frame.ORDER_NUM));
  JsonAppendMember(text, "caption", JsonQuote(frame.CAPTION));
  JsonAppendMember(text, "click", JsonQuote(frame.URL));
  JsonAppendMember(text, "author", JsonQuote(frame.AUTHOR_NAME));
  // Sign-extended first, so -90 goes out as 4294967206.
  JsonAppendMember(text, "rotation", JsonNumber(static_cast<uint32_t>(static_cast<int32_t>(frame.ROTATION))));
  text += '}';
  return text;
}

void ParseFrameArray(const std::string& text, CFrameArray& frames) {
  // The item class is named explicitly because it also fixes the type of the decoder pointer; the
  // array class is deduced from `frames`.
  ParseArray<CFrameItem>(text, frames, &DecodeFrame, "A set of frames were received with an incorrect parse structure.",
                         "A set of frames were received without an array type.");
}

void ParseCommentArray(const std::string& text, CCommentItemArray& comments) {
  ParseArray<CCommentItem>(text, comments, &DecodeComment,
                           "A set of comments were received with an incorrect parse structure.",
                           "A set of comments were received without an array type.");
}

void ParseSubscriberArray(const std::string& text, CSubscriberArray& members) {
  ParseArray<CSubscriber>(text, members, &DecodeSubscriber,
                          "A set of subscribers were received with an incorrect parse structure.",
                          "A set of subscribers were received without an array type.");
}

// A reason that is not set is left out instead of being written as false, so a report without
// reasons or message is {}.
std::string EncodeAbuseReport(const CAbuseReport& report) {
  std::string text = "{";
  if (report.Adult) JsonAppendMember(text, "adult", JsonBool(true));
  if (report.Offensive) JsonAppendMember(text, "offensive", JsonBool(true));
  if (report.Copyright) JsonAppendMember(text, "copyright", JsonBool(true));
  if (report.Other) JsonAppendMember(text, "other", JsonBool(true));
  if (!report.Message.empty()) JsonAppendMember(text, "message", JsonQuote(report.Message));
  text += '}';
  return text;
}

std::string EncodeInvitation(const CInvitation& invitation) {
  std::string text = "{";
  JsonAppendMember(text, "firstname", JsonQuote(invitation.FirstName));
  JsonAppendMember(text, "lastname", JsonQuote(invitation.LastName));
  JsonAppendMember(text, "from", JsonQuote(invitation.Email));
  JsonAppendMember(text, "message", JsonQuote(invitation.Message));
  // Built by hand in the same style as the objects, with a comma after each address: x and y give
  // ["x","y",] and no recipients give [].
  std::string recipients = "[";
  for (const std::string& address : invitation.Recipients) {
    recipients += JsonQuote(address);
    recipients += ',';
  }
  recipients += ']';
  // Passed without JsonQuote, since it is already JSON; quoting would turn the list into one
  // string.
  JsonAppendMember(text, "to", recipients);
  text += '}';
  return text;
}
