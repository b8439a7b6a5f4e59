// The JSON form of the data items the service exchanges: loops, frames,
// comments, members, the user profile, abuse reports and invitations.
//
// Decoders read each member with a default (a member that is absent or of
// another JSON type gives the default; unknown members are ignored), fill a
// copy of the item, then reset the item and assign the copy, so fields the
// JSON form does not carry keep the copy's values. Every failure throws the
// protocol error (CSessionException 666) with its fixed message.
//
// Encoders write "{", each member followed by ",", then "}": the service
// expects that shape, trailing comma included. They never fail.
//
// Plain functions without shared state: any thread, one item at a time.
#pragma once

#include <json-c/json.h>

#include <string>

class CLoopItem;
class CFrameItem;
class CCommentItem;
class CSubscriber;
class CUserProfile;
class CFrameArray;
class CCommentItemArray;
class CSubscriberArray;
class CAbuseReport;
class CInvitation;

// Loops. SetLoopDefaults sets the fields a loop answer may carry to a new
// server loop's values (collaborative, shareable and commentable on, 200
// frames); the type and the owner stay.
void SetLoopDefaults(CLoopItem& loop);
// Defaults are the loop's current values.
void DecodeLoop(CLoopItem& loop, json_object* value);
// Parses `text`, applies SetLoopDefaults, then decodes.
void ParseLoop(const std::string& text, CLoopItem& loop);

// Frames. Defaults are the frame's current values.
void DecodeFrame(CFrameItem& frame, json_object* value);
// Parses `text`, sets the id, order, caption, link, posting date, own-frame
// flag and rotation to a new frame's values, then decodes.
void ParseFrame(const std::string& text, CFrameItem& frame);

// Comments. Defaults are fixed (0 and empty), not the item's values; the
// local id and the loop id, which the JSON form does not carry, stay.
void DecodeComment(CCommentItem& comment, json_object* value);
void ParseComment(const std::string& text, CCommentItem& comment);

// Members. Defaults are the member's current values for the three fields the
// JSON form carries; every other field takes a new member's value.
void DecodeSubscriber(CSubscriber& member, json_object* value);

// Lists (answers of the frame, comment and member resources). Each element is
// decoded over a new item, and only a list that decodes whole replaces the
// array's items; on any error the array is left as it was.
void ParseFrameArray(const std::string& text, CFrameArray& frames);
void ParseCommentArray(const std::string& text, CCommentItemArray& comments);
void ParseSubscriberArray(const std::string& text, CSubscriberArray& members);

std::string EncodeLoop(const CLoopItem& loop);
std::string EncodeComment(const CCommentItem& comment);
std::string EncodeUserProfile(const CUserProfile& profile);
std::string EncodeFrame(const CFrameItem& frame);
std::string EncodeAbuseReport(const CAbuseReport& report);
std::string EncodeInvitation(const CInvitation& invitation);
