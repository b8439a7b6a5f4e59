// The user's messages from string-table texts with "%s" placeholders. What
// goes into a placeholder (a reason the service sent, a caption a user
// typed) is inserted as it stands and never read as a format, so a "%n" or
// "%s" inside it is shown, not interpreted. Plain function: any thread.
#pragma once

#include <string>
#include <vector>

// `text` with each "%s", in order, replaced by the next of `values`; the
// placeholders left over stay as they are, and the values left over are
// dropped. An inserted value is not searched for placeholders again. A NUL
// in a value is dropped: the message goes on as a C string and would end
// there, losing the rest of what the user is told.
std::string FillPlaceholders(const std::string& text, const std::vector<std::string>& values);
