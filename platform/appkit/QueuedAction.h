#pragma once
// Actions queued in turn with the application's events: an action posted
// here runs once the events queued before it have been handled, and before
// those queued after it.  A window server's host queues so what it says
// besides input (platform/x11/Inbox.h states the order).  Each action is
// an AppKit-defined event without a window, which the application runs
// when it handles it (Application::sendEvent).

#include <functional>

namespace appkit {

class Event;

// `owner` names the poster, whose queued actions discardActions drops
// (one that ends before the queue has reached them).
void postAction(const void* owner, std::function<void()> action);
void discardActions(const void* owner);
// Runs the action the event carries; false when it carries none.
bool runQueuedAction(Event* event);

}  // namespace appkit
