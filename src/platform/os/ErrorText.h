#pragma once
// What the error box says for an escaping error. Toolkit-free so that any
// front end shows the same text.

#include <exception>
#include <string>

namespace tkr {

// The text of the innermost error that has one (std::nested_exception
// chains), or the error's own. A tkr::Exception or std::exception gives its
// text; anything else gives an empty text.
std::string ErrorMessageOf(const std::exception_ptr& error);

// Adds a full stop when the last character's code is above that of "."
// (46): letters, digits, ":", "?", "/" and every non-ASCII character do;
// ".", "!", ")", ",", "-" and a blank do not. An empty text stays empty.
std::string WithFullStop(std::string message);

// True for the silent kind, which no box ever shows.
bool IsAbort(const std::exception_ptr& error);

}  // namespace tkr
