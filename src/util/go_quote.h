#pragma once

#include <string>
#include <string_view>

namespace tollgard::util {

// Double-quoted text with backslash escapes in the form frps and our log readers
// expect: printable characters (letters, marks, numbers, punctuation, symbols,
// ASCII space) as they are; \a \b \f \n \r \t \v \\ \"; \xhh for other control
// bytes, DEL and invalid UTF-8; \uhhhh or \Uhhhhhhhh for other non-printables.
std::string GoQuote(std::string_view s);

}  // namespace tollgard::util
