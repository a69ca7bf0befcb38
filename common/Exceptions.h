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

// Throws EAssertionFailed with Message unless Condition holds.
inline void Assert(bool Condition, const std::string& Message) {
    if (!Condition) {
        throw EAssertionFailed(Message);
    }
}
