/*
 * Looks up user-facing texts by numeric id in a constant table built into the program. Both public
 * functions go through the same binary search, which yields a pointer to a string literal, or null
 * for an unknown id. One then copies the text into the caller's buffer, cut to fit, and the other
 * returns it whole as a std::string. The table is never written, so calls do not depend on each
 * other or on any order.
 */
#include "win32/StringTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct StringEntry {
  UINT id;
  // Points to a string literal, so it stays valid for the whole run and is never freed. Some texts
  // hold printf placeholders, such as %d and %s in 144; the lookup hands them out unexpanded, and
  // whoever formats them must pass arguments of matching type and order.
  const char* text;
};

// Sorted by id. Ids are referred to by the program and its messages; an id
// must never be given another meaning.
constexpr StringEntry kStrings[] = {
    {101, "The Loop you requested is no longer available"},
    {102, "Invalid Frame Id"},
    {103, "Invalid Subscriber Id"},
    {105, "Invalid Comment Id"},
    {106, "Invalid Remote Loop Id"},
    {117, "Invalid remote Frame Id"},
    {119, "Failed to create local Subscriber item"},
    {120,
     "You don't have enough system administrative rights to perform this action. "
     "Contact your system administrator to change administrative rights."},
    {122, "Invalid Session Key"},
    {123, "This action cannot be performed offline. Make sure you are connected to the Internet."},
    {129, "Ad Cache failure"},
    {136, "You do not have permission to subscribe to this loop."},
    {137, "This loop is no longer available."},
    {138, "Zembla has encountered an error and needs to restart.\r\nRestart Zembla now."},
    {139, "This action cannot be performed offline. Make sure you are connected to the Internet."},
    {140, "This loop is corrupted. It is recommended to delete the loop."},
    {141, "This loop is corrupted. It is recommended to leave the loop and to join it again."},
    {142, "The photo you requested may have been deleted.  Please try refreshing the loop"},
    {143, "Zembla has encountered an error.  Use the Refresh command to refresh the loop."},
    {144,
     "Zembla Player cannot communicate with the Zembla Server. Make sure you are connected "
     "to the Internet. If error persists, try again later.\r\n\t(%d:%s)"},
    {145,
     "Your disk is running out of space. Zembla requires additional disk space to perform "
     "this operation."},
    {146, "The Zembla Server has encountered a problem.\r\n(%s)\r\n\r\nTry again later."},
    {147, "Zembla has encountered a network problem\r\n(%s)\r\n\r\nTry again later."},
    {148, "This loop is not uploaded to the server. Try again later or delete the loop."},
    {149, "Loop is still loading, try again later"},
    {150, "New photo in \"%s\""},
    {151, "Failed to create loop \"%s\" "},
    {152, "on the server.\r\nReason: %s"},
    {153, "in the client.\r\nReason: %s"},
    {154, "Failed to create photo \"%s\" "},
    {155, "The maximum loop size has been reached - no more photos may be added to this loop."},
};

// The binary search needs kStrings in ascending order of id; an entry out of place could be
// missed.
const char* FindString(UINT id) {
  const auto* end = std::end(kStrings);
  // lower_bound gives the first entry whose id is not below the key, so the id is compared again
  // afterwards: 104 lands on 105 and yields null, while 156 lands on the end, which must not be
  // dereferenced.
  const auto* it =
      std::lower_bound(std::begin(kStrings), end, id, [](const StringEntry& e, UINT key) { return e.id < key; });
  return (it != end && it->id == id) ? it->text : nullptr;
}

}  // namespace

// bufferMax includes the terminating zero. With id 102 ("Invalid Frame Id", 16 characters) and
// bufferMax 8, the buffer receives "Invalid" and 7 is returned. A result of bufferMax - 1 can
// therefore mean a cut text or an exact fit.
int LoadString(UINT id, char* buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax <= 0) return 0;
  const char* text = FindString(id);
  if (text == nullptr) {
    // An unknown id still leaves a valid empty string, so a caller that ignores the result does
    // not read old buffer contents.
    buffer[0] = '\0';
    return 0;
  }
  // The check at the top ensures bufferMax is at least 1; a negative difference would turn into a
  // huge size_t here.
  const size_t length = std::min(std::strlen(text), static_cast<size_t>(bufferMax - 1));
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

std::string LoadStringText(UINT id) {
  // Null has to be tested before the conversion, because building a std::string from a null
  // pointer is undefined.
  const char* text = FindString(id);
  return text ? std::string(text) : std::string();
}
