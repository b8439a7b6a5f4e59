// The codec and the signing against their bare dependencies, in one run:
//   - a notification list of 1,000 changes parsed and every item decoded into
//     its frame, comment, loop or member, against json-c doing the same: the
//     text parsed, then each member the codec reads looked up and copied into
//     the same items (the ratio of the two is the codec's cost);
//   - signing a request path against HMAC-SHA1 over the same bytes, once with
//     a context keyed for the message and once with one keyed in advance and
//     copied per message, as the signing keys its own (the ratio to the
//     second is the signing's cost).
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "KeyedHmac.h"
#include "model/CommentItem.h"
#include "model/FrameItem.h"
#include "model/LoopItem.h"
#include "model/Subscriber.h"
#include "protocol/HttpService.h"
#include "protocol/NotificationItem.h"
#include "protocol/SessionPolicy.h"
#include "security/secclient.h"

namespace {

// A list as a busy poll brings it: frames with their data, comments,
// members, loop changes and images, 1,000 notifications in all.
std::string NotificationText() {
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) {
    const std::string loop = std::to_string(1000 + i % 17);
    const std::string id = std::to_string(50000 + i);
    if (i) text += ',';
    switch (i % 5) {
      case 0:
        text += R"({"type":"add","path":"/clients/7/loops/)" + loop + R"(/frames","data":[{"id":)" + id +
                R"(,"order":3,"caption":"Beach at dusk","click":"","saveflag":true,)"
                R"("expiration":0,"posteddate":1700000000,"myframe":false,"author":"Ann",)"
                R"("rotation":0,"thumb":"http://s1/t/)" +
                id + R"(","image":"http://s1/i/)" + id + R"("}]})";
        break;
      case 1:
        text += R"({"type":"add","path":"/clients/7/loops/)" + loop + R"(/comments","data":[{"id":)" + id +
                R"(,"frame":)" + id + R"(,"text":"Lovely!","author":"Bob","date":1700000001}]})";
        break;
      case 2:
        text += R"({"type":"update","path":"/clients/7/loops/)" + loop + R"(/info","visible":false,"data":{"id":)" +
                loop + R"(,"name":"Trip","maxframes":200,"public":false}})";
        break;
      case 3:
        text += R"({"type":"add","path":"/clients/7/loops/)" + loop + R"(/subscribers","data":[{"id":)" + id +
                R"(,"name":"Cy","date":1700000002}]})";
        break;
      default:
        text += R"({"type":"update","path":"/clients/7/loops/)" + loop + "/frames/" + id + R"(/thumb"})";
        break;
    }
  }
  text += "]";
  return text;
}

// Each item decoded as the notification handlers take it.
void DecodeItems(const NotificationList& items) {
  for (const auto& item : items) {
    switch (item->GetKind()) {
      case NotificationFrameAdd:
      case NotificationFrameUpdate:
      case NotificationFrameRemove: {
        CFrameItem frame;
        item->GetFrameItem(frame);
        benchmark::DoNotOptimize(frame.FRAME_ID);
        break;
      }
      case NotificationCommentAdd:
      case NotificationCommentRemove: {
        CCommentItem comment;
        item->GetCommentItem(comment);
        benchmark::DoNotOptimize(comment.COMMENT_ID);
        break;
      }
      case NotificationLoopInfo: {
        CLoopItem loop;
        item->GetLoopItem(loop);
        benchmark::DoNotOptimize(loop.LOOP_ID);
        break;
      }
      case NotificationSubscriberAdd:
      case NotificationSubscriberRemove: {
        CSubscriber member;
        item->GetSubscriber(member);
        benchmark::DoNotOptimize(member.SUBSCRIBER_ID);
        break;
      }
      default:
        break;  // the path says it all: no data to decode
    }
  }
}

void BM_ParseAndDecodeNotifications(benchmark::State& state) {
  const std::string text = NotificationText();
  for (auto _ : state) {
    NotificationList items;
    ParseNotifications(text, items);
    DecodeItems(items);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndDecodeNotifications);

// Bare json-c readers with the codec's rule: an absent member or one of
// another type gives the default.
json_object* Member(json_object* object, const char* key, json_type type) {
  json_object* member = nullptr;
  return json_object_object_get_ex(object, key, &member) && json_object_is_type(member, type) ? member : nullptr;
}
std::string String(json_object* object, const char* key, const std::string& def) {
  json_object* member = Member(object, key, json_type_string);
  return member ? std::string(json_object_get_string(member), static_cast<size_t>(json_object_get_string_len(member)))
                : def;
}
int64_t Int(json_object* object, const char* key, int64_t def) {
  json_object* member = Member(object, key, json_type_int);
  return member ? json_object_get_int64(member) : def;
}
bool Bool(json_object* object, const char* key, bool def) {
  json_object* member = Member(object, key, json_type_boolean);
  return member ? json_object_get_boolean(member) != 0 : def;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// The members the codec reads, into the same items; the kind from the path's
// last segment.
void BareDecode(json_object* list) {
  const size_t count = json_object_array_length(list);
  for (size_t i = 0; i < count; ++i) {
    json_object* notification = json_object_array_get_idx(list, i);
    const std::string type = String(notification, "type", "invalid");
    const std::string path = String(notification, "path", "invalid");
    benchmark::DoNotOptimize(Bool(notification, "visible", true));
    json_object* data = nullptr;
    json_object_object_get_ex(notification, "data", &data);
    if (EndsWith(path, "/info")) {
      CLoopItem loop;
      loop.LOOP_ID = static_cast<ULONG>(Int(data, "id", loop.LOOP_ID));
      loop.CAPTION = String(data, "name", loop.CAPTION);
      loop.TYPE = String(data, "type", loop.TYPE);
      loop.DESCRIPTION = String(data, "description", loop.DESCRIPTION);
      loop.CREATION_DATE = static_cast<LONG>(Int(data, "creationdate", loop.CREATION_DATE));
      loop.KEYWORDS = String(data, "tags", loop.KEYWORDS);
      loop.PUBLIC = Bool(data, "public", loop.PUBLIC);
      loop.COLLABORATIVE = Bool(data, "collaborative", loop.COLLABORATIVE);
      loop.SHAREABLE = Bool(data, "shareable", loop.SHAREABLE);
      loop.COMMENTABLE = Bool(data, "commentable", loop.COMMENTABLE);
      loop.MAX_FRAMES = static_cast<LONG>(Int(data, "maxframes", loop.MAX_FRAMES));
      loop.OWNER_NAME = String(data, "owner", loop.OWNER_NAME);
      benchmark::DoNotOptimize(loop.LOOP_ID);
      continue;
    }
    const size_t elements = data ? json_object_array_length(data) : 0;
    for (size_t e = 0; e < elements; ++e) {
      json_object* element = json_object_array_get_idx(data, e);
      if (EndsWith(path, "/frames")) {
        CFrameItem frame;
        frame.FRAME_ID = static_cast<ULONG>(Int(element, "id", frame.FRAME_ID));
        frame.ORDER_NUM = static_cast<ULONG>(Int(element, "order", frame.ORDER_NUM));
        frame.CAPTION = String(element, "caption", frame.CAPTION);
        frame.URL = String(element, "click", frame.URL);
        frame.SAVEABLE = Bool(element, "saveflag", frame.SAVEABLE);
        frame.EXPIRATION_DATE = static_cast<LONG>(Int(element, "expiration", frame.EXPIRATION_DATE));
        frame.CREATION_DATE = static_cast<LONG>(Int(element, "posteddate", frame.CREATION_DATE));
        frame.MY_FRAME = Bool(element, "myframe", frame.MY_FRAME);
        frame.AUTHOR_NAME = String(element, "author", frame.AUTHOR_NAME);
        frame.ROTATION = static_cast<SHORT>(Int(element, "rotation", frame.ROTATION));
        frame.THUMB_IMAGE_URL = String(element, "thumb", frame.THUMB_IMAGE_URL);
        frame.ZOOM_IMAGE_URL = String(element, "image", frame.ZOOM_IMAGE_URL);
        frame.ZOOM_AD_URL = String(element, "zoomadimage", frame.ZOOM_AD_URL);
        benchmark::DoNotOptimize(frame.FRAME_ID);
      } else if (EndsWith(path, "/comments")) {
        CCommentItem comment;
        comment.COMMENT_ID = static_cast<ULONG>(Int(element, "id", 0));
        comment.FRAME_ID = static_cast<ULONG>(Int(element, "frame", 0));
        comment.COMMENT_TEXT = String(element, "text", std::string());
        comment.AUTHOR_NAME = String(element, "author", std::string());
        comment.CREATION_DATE = static_cast<LONG>(Int(element, "date", 0));
        benchmark::DoNotOptimize(comment.COMMENT_ID);
      } else if (EndsWith(path, "/subscribers")) {
        CSubscriber member;
        member.SUBSCRIBER_ID = static_cast<ULONG>(Int(element, "id", member.SUBSCRIBER_ID));
        member.JOINING_DATE = static_cast<LONG>(Int(element, "date", member.JOINING_DATE));
        member.SUBSCRIBER_NAME = String(element, "name", member.SUBSCRIBER_NAME);
        benchmark::DoNotOptimize(member.SUBSCRIBER_ID);
      }
    }
  }
}

void BM_BareJsonParseAndDecode(benchmark::State& state) {
  const std::string text = NotificationText();
  for (auto _ : state) {
    json_object* value = json_tokener_parse(text.c_str());
    BareDecode(value);
    json_object_put(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareJsonParseAndDecode);

const char kPath[] = "/clients/7/loops/1234/frames/56789";

void BM_SignMessage(benchmark::State& state) {
  SigningContext context;
  InitSigningState(&context);
  SetSigningKey(&context, "AAECAwQFBgcICQoLDA0ODxAREhM=");
  char digest[ZBS_DIGEST_LEN + 1];
  for (auto _ : state) {
    benchmark::DoNotOptimize(SignMessage(&context, kPath, sizeof(kPath) - 1, digest));
  }
}
BENCHMARK(BM_SignMessage);

// The whole step a request takes: the session lock, the signature and the
// two headers (no log is set, so the DEBUG line is dropped).
void BM_AddSecurityHeaders(benchmark::State& state) {
  CSessionPolicy session;
  session.SetServerHost("127.0.0.1");
  session.SetClientId(7);
  session.SetSecretKey("AAECAwQFBgcICQoLDA0ODxAREhM=");
  auto request = session.CreateService(false)->CreateRequest();
  for (auto _ : state) session.AddSecurityHeaders(*request, kPath);
}
BENCHMARK(BM_AddSecurityHeaders);

const unsigned char kKey[ZBS_KEY_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// The signed bytes: the counter (0) and the path.
struct SignedBlock {
  SignedBlock() { std::memcpy(bytes + 4, kPath, sizeof(kPath) - 1); }
  unsigned char bytes[4 + sizeof(kPath) - 1] = {0};
};

void BM_BareHmac(benchmark::State& state) {
  const SignedBlock block;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HMAC(EVP_sha1(), kKey, sizeof(kKey), block.bytes, sizeof(block.bytes), mac, &length));
  }
}
BENCHMARK(BM_BareHmac);

// The signing's own work done bare: the MAC with the key's pad states
// prepared once, then its base64 text.
void BM_KeyedHmac(benchmark::State& state) {
  const SignedBlock block;
  const zbbench::CKeyedHmac hmac(kKey, sizeof(kKey));
  unsigned char mac[zbbench::CKeyedHmac::kMacBytes];
  unsigned char text[ZBS_DIGEST_LEN + 1];
  for (auto _ : state) {
    if (!hmac.Sign(block.bytes, sizeof(block.bytes), mac)) state.SkipWithError("no MAC");
    benchmark::DoNotOptimize(EVP_EncodeBlock(text, mac, static_cast<int>(sizeof(mac))));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_KeyedHmac);

}  // namespace

BENCHMARK_MAIN();
