#pragma once

#include <stdexcept>
#include <string>

// Base exceptions shared by every layer; each layer adds its own beside its code.

// A failed internal consistency check: a bug or a misuse of an object, never bad input.
class EAssertionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a valid number, e.g. "'abc' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws EAssertionFailed with Message unless Condition holds. The message is a literal, so that a
// check that holds costs no text.
inline void Assert(bool Condition, const char* Message) {
    if (!Condition) {
        throw EAssertionFailed(Message);
    }
}
