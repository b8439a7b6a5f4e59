// The objects the fake service keeps and the JSON it reads and writes for
// them, in the shapes the client expects: loops, photos ("frames"),
// comments, members, notifications, the error object and the small lists
// and records around them. Writing gives the members in a fixed order;
// reading takes the members present with the expected type and leaves the
// others as they were.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zbtest {

struct FakeLoop {
  uint32_t id = 0;
  std::string name;
  std::string description;
  std::string tags;
  std::string type = "personal";
  bool isPublic = false;
  bool collaborative = true;
  bool shareable = true;
  bool commentable = true;
  int maxFrames = 200;
  int64_t creationDate = 0;
  uint32_t owner = 0;  // client id
  std::string ticket;
};

struct FakeFrame {
  uint32_t id = 0;
  uint32_t loopId = 0;
  int order = 0;
  std::string caption;
  std::string click;
  std::string author;
  int rotation = 0;
  bool saveFlag = true;
  int64_t expiration = 0;
  int64_t postedDate = 0;
  uint32_t poster = 0;  // client id
  std::string image;    // JPEG bytes
  std::string thumb;
  uint32_t views = 0;
};

struct FakeComment {
  uint32_t id = 0;
  uint32_t loopId = 0;
  uint32_t frameId = 0;
  std::string text;
  std::string author;
  int64_t date = 0;
};

struct FakeMember {
  uint32_t id = 0;  // the member's id in the loop
  uint32_t clientId = 0;
  std::string name;
  int64_t date = 0;
};

namespace fakejson {

bool IsObject(const std::string& text);

// The loop as its members see it; `ownerName` is the owner's member name.
std::string Loop(const FakeLoop& loop, const std::string& ownerName);
// The members a client may set; false when `text` is not an object.
bool ReadLoop(const std::string& text, FakeLoop* loop);

// `viewer` is the client the answer goes to (0 for a notification, which
// every member shares): its own photos are "myframe".
std::string Frame(const FakeFrame& frame, uint32_t viewer);
bool ReadFrame(const std::string& text, FakeFrame* frame);

std::string Comment(const FakeComment& comment);
// A new comment: the photo it is on and its text.
bool ReadComment(const std::string& text, FakeComment* comment);

std::string Member(const FakeMember& member);

// The service's error object.
std::string Error(int code, const std::string& reason, const std::string& detail);
// {"ticket": ...}, written and read.
std::string Ticket(const std::string& ticket);
std::string ReadTicket(const std::string& text);
// ["a","b"]
std::string StringArray(const std::vector<std::string>& texts);
// [{"id":n}]
std::string IdArray(uint32_t id);
// One notification; `dataJson` is written as it stands, so a test can send a
// broken one.
std::string Notification(const std::string& type, const std::string& path, const std::string& dataJson);

// "[...]" of what `write` makes of each stored item, in id order.
template <typename Item, typename Write>
std::string Array(const std::map<uint32_t, Item>& items, Write write) {
  std::string text = "[";
  for (const auto& entry : items) {
    if (text.size() > 1) text += ",";
    text += write(entry.second);
  }
  return text + "]";
}

}  // namespace fakejson
}  // namespace zbtest
