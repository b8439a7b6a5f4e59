// A nested message loop, as a menu or a message box runs while it is open.
// It dispatches the messages of the thread's windows (their posted
// messages, paints and timers) and runs the thread messages the thread has
// a handler for (SetThreadMessageHandler: the calls other threads post to
// this one), in posting order. Other thread messages stay queued, in order,
// for the loop it runs inside: nothing posted is lost or run out of turn. A
// quit ends it and stays queued, so the outer loop ends too.
//
// Thread rules: the calling thread's own queue.
#pragma once

#include <functional>

// Asks `done` first and after each dispatched message; returns true when it
// said so, false when a quit ended the loop.
bool RunNestedLoop(const std::function<bool()>& done);
