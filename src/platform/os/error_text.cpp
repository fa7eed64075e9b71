/*
 * Rethrows and catches escaping errors to find the text to show and to recognise the silent kind.
 */
#include "os/ErrorText.h"

#include "os/Exception.h"

namespace tkr {

std::string ErrorMessageOf(const std::exception_ptr& error) {
    std::string message;
    std::exception_ptr current = error;
    while (current) {
        std::exception_ptr inner;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            // The walk goes from the outermost error inwards, and an empty text never replaces an
            // earlier one: "a" around "b" around "" gives "b".
            if (*e.what() != '\0' || message.empty()) message = e.what();
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) inner = nested->nested_ptr();
        } catch (...) {
            // Not one of ours nor the library's: there is no text to show.
        }
        current = inner;
    }
    return message;
}

std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

bool IsAbort(const std::exception_ptr& error) {
    try {
        // Only the outermost error counts, not one nested in it; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tkr
